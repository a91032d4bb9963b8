// Loaded by the engine into the web processes of the main window's context only: it tells the window which
// processes are its page's, since the engine has no call that answers a page's process id.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

namespace {

void report(WebKitWebExtension* extension, const char* name) {
    WebKitUserMessage* message = webkit_user_message_new(name, g_variant_new_int32(static_cast<gint32>(::getpid())));
    webkit_web_extension_send_message_to_context(extension, message, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    // Every process of this context serves the window's page, including one the engine starts ahead of need.
    report(extension, "pellora-shell-process");
    // The page itself now lives here.
    g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension* self, WebKitWebPage*, gpointer) {
                         report(self, "pellora-shell-page");
                     }),
                     nullptr);
}
