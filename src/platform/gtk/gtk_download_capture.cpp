/*
 * Lets the program take over downloads that pages start, and read a view's cookies from a worker
 * thread. attach_download_capture stores a shared copy of the hooks on the web context. Each
 * started download then gets those hooks, its starting address and the user's press stored as
 * object data, plus four signal handlers. The destination is decided later: the started hook
 * receives a callback whose answer is posted to the main thread. Flags kept as object data let the
 * handlers pass state to one another, so finished can report the saved path and success, or delete
 * a file cut off at the size bound.
 */
#include "platform/gtk/gtk_download_capture.h"

#include <glib/gstdio.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>

#include "platform/gtk/gtk_page_windows.h"
#include "platform/main_thread.h"

namespace pellora {
namespace {

// Each key names a GObject data slot; a flag counts as set when its slot holds any non-null
// pointer.
constexpr const char* HOOKS_KEY = "pellora-download-hooks";
constexpr const char* SAVING_KEY = "pellora-download-saving";
constexpr const char* FAILED_KEY = "pellora-download-failed";
constexpr const char* URL_KEY = "pellora-download-url";
constexpr const char* GESTURE_KEY = "pellora-download-gesture";
constexpr const char* ENDED_KEY = "pellora-download-ended";
constexpr const char* OVERSIZE_KEY = "pellora-download-oversize";
// How long read_view_cookies blocks its caller for the main loop's answer.
constexpr auto COOKIE_WAIT = std::chrono::seconds(15);

using SharedHooks = std::shared_ptr<const PageDownloadHooks>;

// Returns a copy of the shared pointer, so the hooks stay alive for the whole handler; null when
// none were attached.
SharedHooks hooks_of(GObject* object) {
    auto* hooks = static_cast<SharedHooks*>(g_object_get_data(object, HOOKS_KEY));
    return hooks ? *hooks : nullptr;
}

// The object owns a heap shared_ptr, which its destroy notify deletes when the slot is replaced or
// the object is finalized.
void keep_hooks(GObject* object, SharedHooks hooks) {
    g_object_set_data_full(object, HOOKS_KEY, new SharedHooks(std::move(hooks)),
                           +[](gpointer data) { delete static_cast<SharedHooks*>(data); });
}

// The address the page asked for, as it was when the download began: the program fetches it itself and follows
// any redirect on its own, so cookies stay with the origin they belong to.
std::string request_url(WebKitDownload* download) {
    // The copy kept in on_download_started wins; before it exists, the current request is read,
    // and an empty string results when there is none.
    if (const auto* kept = static_cast<const char*>(g_object_get_data(G_OBJECT(download), URL_KEY))) return kept;
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

// Flags are only ever set here, never cleared.
bool has_flag(WebKitDownload* download, const char* key) { return g_object_get_data(G_OBJECT(download), key) != nullptr; }
void set_flag(WebKitDownload* download, const char* key) { g_object_set_data(G_OBJECT(download), key, GINT_TO_POINTER(1)); }

// The press of the user behind the navigation that became this download, if the view saw one.
GestureTicket download_gesture(WebKitDownload* download) {
    // A default ticket stands for no recorded press.
    const auto* kept = static_cast<const GestureTicket*>(g_object_get_data(G_OBJECT(download), GESTURE_KEY));
    return kept ? *kept : GestureTicket{};
}

// The hooks' answer, back on the main thread: save at the target, or cancel.
void apply_answer(WebKitDownload* download, const std::optional<std::filesystem::path>& target) {
    SharedHooks hooks = hooks_of(G_OBJECT(download));
    // ENDED is set by on_finished, so an answer that arrives after the download ended must leave
    // the download alone.
    if (has_flag(download, ENDED_KEY)) {
        // The page went away first: a record made for the download must still end.
        if (target && hooks && hooks->finished) hooks->finished(request_url(download), std::nullopt, false);
        return;
    }
    // No target is the hooks' refusal.
    if (!target) {
        webkit_download_cancel(download);
        return;
    }
    // This engine generation takes the destination as a file URI.
    gchar* uri = g_filename_to_uri(target->c_str(), nullptr, nullptr);
    // g_filename_to_uri fails for a path that is not absolute; the download is cancelled and
    // reported as failed, since started was already told of it.
    if (uri == nullptr) {
        webkit_download_cancel(download);
        if (hooks && hooks->finished) hooks->finished(request_url(download), std::nullopt, false);
        return;
    }
    // Marks the download as one on_finished must report.
    set_flag(download, SAVING_KEY);
    // The engine will not replace a file already at the target.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
}

// Answered later: the hooks may have files to create first, which never happens on the main thread.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
    SharedHooks hooks = hooks_of(G_OBJECT(download));
    if (!hooks || !hooks->started) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // The reference keeps the download alive until the posted answer has run; it is dropped right
    // after apply_answer.
    g_object_ref(download);
    // Only the first call of the callback counts, so the answer is applied and the reference
    // dropped once.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    hooks->started(request_url(download), suggested_name ? suggested_name : "", download_gesture(download),
                   [download, answered](std::optional<std::filesystem::path> target) {
                       if (answered->exchange(true)) return;
                       // The hooks may answer from any thread; the engine is touched only on the
                       // main thread.
                       post_to_main([download, target = std::move(target)] {
                           apply_answer(download, target);
                           g_object_unref(download);
                       });
                   });
    return TRUE;
}

// With a limit of 100 bytes, 100 received passes and 101 cancels; the oversize flag makes the
// cancel happen only once.
void on_received_data(WebKitDownload* download, guint64, gpointer) {
    SharedHooks hooks = hooks_of(G_OBJECT(download));
    if (!hooks || has_flag(download, FAILED_KEY) || has_flag(download, OVERSIZE_KEY)) return;
    if (webkit_download_get_received_data_length(download) <= hooks->saved_size_limit) return;
    set_flag(download, OVERSIZE_KEY);
    std::cerr << "网页生成的文件超过 " << hooks->saved_size_limit << " 字节，已停止保存" << std::endl;
    webkit_download_cancel(download);
}

// Only the fact of failure is kept, for on_finished.
void on_failed(WebKitDownload* download, GError*, gpointer) { set_flag(download, FAILED_KEY); }

void on_finished(WebKitDownload* download, gpointer) {
    // Set first, so an answer still on its way sees that the download is over.
    set_flag(download, ENDED_KEY);
    // Downloads handed to the program (or refused) were cancelled here and have nothing to report.
    if (!has_flag(download, SAVING_KEY)) return;
    SharedHooks hooks = hooks_of(G_OBJECT(download));
    if (!hooks || !hooks->finished) return;
    std::optional<std::filesystem::path> final_path;
    // The destination is a file URI; it is turned back into a path, and stays empty if that fails.
    if (const char* destination = webkit_download_get_destination(download)) {
        if (gchar* path = g_filename_from_uri(destination, nullptr, nullptr)) {
            final_path = path;
            g_free(path);
        }
    }
    // The engine leaves what it wrote of a stopped download behind; what was cut off at the bound is no file.
    if (final_path && has_flag(download, OVERSIZE_KEY)) (void)g_unlink(final_path->c_str());
    // Success means no failed signal came.
    bool failed = has_flag(download, FAILED_KEY);
    hooks->finished(request_url(download), final_path, !failed);
}

void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer) {
    SharedHooks hooks = hooks_of(G_OBJECT(context));
    // Without hooks on the context, the download is left to the engine untouched.
    if (!hooks) return;
    keep_hooks(G_OBJECT(download), hooks);
    const std::string url = request_url(download);
    // Stored before any handler runs, so every later request_url returns this address.
    g_object_set_data_full(G_OBJECT(download), URL_KEY, g_strdup(url.c_str()), g_free);
    // The press is looked up now, while the download still has its web view and address.
    g_object_set_data_full(G_OBJECT(download), GESTURE_KEY,
                           new GestureTicket(view_download_press(webkit_download_get_web_view(download), url)),
                           +[](gpointer data) { delete static_cast<GestureTicket*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void attach_download_capture(WebKitWebContext* context, const PageDownloadHooks& hooks) {
    // The hooks are copied into a shared object, so the caller's copy need not outlive the
    // context.
    keep_hooks(G_OBJECT(context), std::make_shared<const PageDownloadHooks>(hooks));
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

Result<std::vector<PageCookie>> read_view_cookies(std::function<WebKitWebView*()> find_view, const std::string& url) {
    // The caller blocks until the main loop answers, so a call on the main thread could never be
    // answered.
    if (on_main_thread()) return Error{"cookies cannot be read on the main thread"};
    using Answer = MainLoopAnswer<Result<std::vector<PageCookie>>>;
    auto answer = std::make_shared<Answer>();
    post_to_main([find_view = std::move(find_view), url, answer] {
        // Skips the query when the answer reports itself abandoned.
        if (answer->abandoned()) return;
        // The view is looked up on the main thread; null gives an error.
        WebKitWebView* view = find_view();
        if (view == nullptr) {
            answer->give(Error{"AI WebView 不可用"});
            return;
        }
        WebKitCookieManager* cookies =
            webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
        webkit_cookie_manager_get_cookies(
            cookies, url.c_str(), nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes ownership of the heap shared_ptr passed as user data, freeing it on every
                // return path; it keeps the answer alive until this callback.
                std::unique_ptr<std::shared_ptr<Answer>> holder(static_cast<std::shared_ptr<Answer>*>(data));
                GError* error = nullptr;
                GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
                if (error != nullptr) {
                    (*holder)->give(Error{error->message});
                    g_error_free(error);
                    return;
                }
                std::vector<PageCookie> found;
                for (GList* item = list; item != nullptr; item = item->next) {
                    auto* cookie = static_cast<SoupCookie*>(item->data);
                    found.push_back({soup_cookie_get_name(cookie), soup_cookie_get_value(cookie)});
                }
                // The list and its cookies are freed once their names and values have been read.
                g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                (*holder)->give(std::move(found));
            },
            new std::shared_ptr<Answer>(answer));
    });
    // Returns the timeout error when no answer comes within COOKIE_WAIT.
    return answer->wait_for(COOKIE_WAIT, "读取页面 Cookie 超时");
}

}  // namespace pellora
