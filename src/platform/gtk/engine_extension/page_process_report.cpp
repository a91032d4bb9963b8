// Loaded by the engine into the web processes of the main window's context and of every site's. In the window's,
// it tells the window which processes are its page's, since the engine has no call that answers a page's process
// id. In a site's, given the oom_score_adj the sites' pages run at, it ranks its own process there before any page
// runs in it (raising the value needs no privilege), so a page that grows at once on load is the kernel's first
// choice from its first moment; and it tells the site's view which process holds its page.
#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

void report(WebKitWebExtension* extension, const char* name, GVariant* parameters) {
    WebKitUserMessage* message = webkit_user_message_new(name, parameters);
    webkit_web_extension_send_message_to_context(extension, message, nullptr, nullptr, nullptr);
}

GVariant* own_pid() { return g_variant_new_int32(static_cast<gint32>(::getpid())); }

void raise_own_oom_score_adj(gint32 score) {
    const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string text = std::to_string(score);
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant* site_score) {
    if (site_score != nullptr && g_variant_is_of_type(site_score, G_VARIANT_TYPE_INT32)) {
        raise_own_oom_score_adj(g_variant_get_int32(site_score));
        g_signal_connect(extension, "page-created",
                         G_CALLBACK(+[](WebKitWebExtension* self, WebKitWebPage* page, gpointer) {
                             report(self, "pellora-site-page",
                                    g_variant_new("(it)", static_cast<gint32>(::getpid()),
                                                  static_cast<guint64>(webkit_web_page_get_id(page))));
                         }),
                         nullptr);
        return;
    }
    // Every process of this context serves the window's page, including one the engine starts ahead of need.
    report(extension, "pellora-shell-process", own_pid());
    // The page itself now lives here.
    g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension* self, WebKitWebPage*, gpointer) {
                         report(self, "pellora-shell-page", own_pid());
                     }),
                     nullptr);
}
