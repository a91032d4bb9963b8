#include "app/app_startup.h"
#include "platform/curl_descriptors.h"

int main() {
    // Before any thread exists, so that what the HTTP library opens while starting reaches no started process.
    (void)pellora::start_http_library();
    return pellora::run();
}
