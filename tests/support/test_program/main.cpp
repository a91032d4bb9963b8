// The whole program as the tests run it as a process, for outside harnesses too: the same application as
// build/pellora, with the addresses it asks taken from the environment. Only this executable reads them; the
// program users get carries its release values and reads no variable of its own. Never installed or shipped.
//
//   PELLORA_TEST_SITE_ORIGIN               origin that serves the seven sites (origin/<id>/<start path>)
//   PELLORA_TEST_UPDATE_ENDPOINT           update manifest address
//   PELLORA_TEST_UPDATE_PUBKEY             update-signing key, base64 of a minisign public-key file
//                                          (default: the tests' key, tests/updates/fixtures/update-test.pub)
//   PELLORA_TEST_UPDATE_CA                 CA bundle trusted for update traffic (default: the tests' CA)
//   PELLORA_TEST_BOOTSTRAP_URL             managed bootstrap address
//   PELLORA_TEST_DEFAULT_SUBSCRIPTION_URL  default subscription address
//   PELLORA_TEST_MIHOMO                    proxy core executable (default: the stand-in core)
// A variable that is not set leaves the release value, except where a default is named.
#include <cstdlib>
#include <string>

#include "app/app_startup.h"
#include "platform/curl_descriptors.h"
#include "platform/file_reading.h"

namespace {

std::string from_environment(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::move(fallback);
}

std::string file_text(const char* path) {
    auto read = pellora::read_file_start(path, 4096);
    std::string key = read ? read.value() : std::string();
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ')) key.pop_back();
    return key;
}

}  // namespace

int main() {
    using namespace pellora;
    // Before any thread exists, as the program users get does.
    (void)start_http_library();
    GeneratedContext context = build_context_on_thread(compiled_web_assets());
    context.site_origin = from_environment("PELLORA_TEST_SITE_ORIGIN", "");
    context.updater.endpoint = from_environment("PELLORA_TEST_UPDATE_ENDPOINT", context.updater.endpoint);
    context.updater.pubkey = from_environment("PELLORA_TEST_UPDATE_PUBKEY", file_text(PELLORA_TEST_UPDATE_PUBKEY_FILE));
    context.updater.ca_file = from_environment("PELLORA_TEST_UPDATE_CA", PELLORA_TEST_UPDATE_CA);
    context.subscriptions.bootstrap_url =
        from_environment("PELLORA_TEST_BOOTSTRAP_URL", context.subscriptions.bootstrap_url);
    context.subscriptions.default_subscription_url =
        from_environment("PELLORA_TEST_DEFAULT_SUBSCRIPTION_URL", context.subscriptions.default_subscription_url);
    context.proxy_core_executable = from_environment("PELLORA_TEST_MIHOMO", PELLORA_STANDIN_MIHOMO);
    return run(std::move(context));
}
