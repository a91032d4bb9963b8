#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "platform/gtk/gtk_desktop_parts.h"
#include "platform/error_texts.h"
#include "platform/gtk/gtk_download_capture.h"
#include "platform/gtk/gtk_page_windows.h"
#include "platform/main_thread.h"

namespace pellora {
namespace {

constexpr const char* cookie_file_name = "cookies.sqlite";
constexpr const char* cache_folder_name = "Cache";

int logical_pixels(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::lround(std::clamp(value, -1e9, 1e9)));
}

int at_least_one_pixel(double value) {
    if (std::isnan(value) || value < 1) return 1;
    return std::max(1, logical_pixels(value));
}

// What a view's signal handlers need; freed by GLib together with the handler.
struct ViewCallbacks {
    std::function<void(std::string_view, const std::string&)> load_changed;
};

WebKitWebsiteDataManager* create_data_manager(const AiViewSpec& spec) {
    const std::string folder = spec.profile_folder.string();
    const std::string cache = (spec.profile_folder / cache_folder_name).string();
    auto* manager = webkit_website_data_manager_new("base-data-directory", folder.c_str(), "base-cache-directory",
                                                    cache.c_str(), nullptr);
    // Without persistent storage every login would end with the program.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 (spec.profile_folder / cookie_file_name).c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    if (spec.proxy_url) {
        // Loopback stays direct: the local proxy itself and local pages must never loop through it.
        const char* ignore_hosts[] = {"localhost", "127.0.0.0/8", "::1", nullptr};
        WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(spec.proxy_url->c_str(), ignore_hosts);
        webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
    }
    return manager;
}

class GtkAiViewHost final : public AiViewHost, public PageWindowRegistry {
public:
    explicit GtkAiViewHost(const GtkDesktopParts& parts) : parts_(parts) {}

    // Runs on the main thread when the main window goes away.
    ~GtkAiViewHost() override {
        tearing_down_ = true;
        auto views = views_;
        for (auto& [label, view] : views) destroy_view_widget(view);
    }

    Status create_view(const AiViewSpec& spec) override {
        return run_on_main([&]() -> Status {
            if (parts_.view_layer == nullptr) return Error{main_window_unavailable_text};
            if (views_.contains(spec.label)) return Error{"a webview with label `" + spec.label + "` already exists"};

            WebKitWebsiteDataManager* manager = create_data_manager(spec);
            WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
            g_object_unref(manager);
            attach_download_capture(context, spec.downloads);
            // A content manager of its own: the web UI's bridge never reaches an AI page.
            WebKitUserContentManager* content = webkit_user_content_manager_new();
            if (!spec.start_script.empty()) {
                WebKitUserScript* script =
                    webkit_user_script_new(spec.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
                webkit_user_content_manager_add_script(content, script);
                webkit_user_script_unref(script);
            }
            auto* view = WEBKIT_WEB_VIEW(
                g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
            attach_page_policy(view, content, spec.page_policy, *this, spec.profile_folder);
            g_object_unref(context);
            g_object_unref(content);
            if (spec.transparent) {
                GdkRGBA clear{0, 0, 0, 0};
                webkit_web_view_set_background_color(view, &clear);
            }
            auto* callbacks = new ViewCallbacks{spec.load_changed};
            g_signal_connect_data(
                view, "load-changed", G_CALLBACK(+[](WebKitWebView* source, WebKitLoadEvent event, gpointer data) {
                    auto* callbacks = static_cast<ViewCallbacks*>(data);
                    if (!callbacks->load_changed) return;
                    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
                    const char* uri = webkit_web_view_get_uri(source);
                    callbacks->load_changed(event == WEBKIT_LOAD_STARTED ? "started" : "finished", uri ? uri : "");
                }),
                callbacks, +[](gpointer data, GClosure*) { delete static_cast<ViewCallbacks*>(data); },
                GConnectFlags{});

            GtkWidget* widget = GTK_WIDGET(view);
            gtk_widget_set_size_request(widget, at_least_one_pixel(spec.bounds.width),
                                        at_least_one_pixel(spec.bounds.height));
            gtk_fixed_put(parts_.view_layer, widget, logical_pixels(spec.bounds.x), logical_pixels(spec.bounds.y));
            gtk_widget_show(widget);
            views_[spec.label] = view;
            {
                std::lock_guard lock(registry_mutex_);
                folders_[spec.label] = spec.profile_folder;
            }
            webkit_web_view_load_uri(view, spec.url.c_str());
            return {};
        });
    }

    bool has_view(const std::string& label) override {
        std::lock_guard lock(registry_mutex_);
        return folders_.contains(label);
    }

    std::vector<std::string> view_labels() override {
        std::lock_guard lock(registry_mutex_);
        std::vector<std::string> labels;
        for (const auto& [label, folder] : folders_) labels.push_back(label);
        return labels;
    }

    std::vector<std::filesystem::path> profile_folders_in_use() override {
        std::lock_guard lock(registry_mutex_);
        std::vector<std::filesystem::path> folders;
        for (const auto& [label, folder] : folders_) folders.push_back(folder);
        return folders;
    }

    Status set_view_bounds(const std::string& label, const ViewBounds& bounds) override {
        return with_view(label, [&](WebKitWebView* view) -> Status {
            place(view, bounds);
            return {};
        });
    }

    Status show_view(const std::string& label) override {
        return with_view(label, [](WebKitWebView* view) -> Status {
            reveal(view);
            return {};
        });
    }

    Status hide_view(const std::string& label) override {
        return with_view(label, [](WebKitWebView* view) -> Status {
            gtk_widget_hide(GTK_WIDGET(view));
            return {};
        });
    }

    Status focus_view(const std::string& label) override {
        return with_view(label, [](WebKitWebView* view) -> Status {
            reveal(view);
            gtk_widget_grab_focus(GTK_WIDGET(view));
            return {};
        });
    }

    Status reload_view(const std::string& label) override {
        return with_view(label, [](WebKitWebView* view) -> Status {
            webkit_web_view_reload(view);
            return {};
        });
    }

    Status close_view(const std::string& label) override {
        return run_on_main([&]() -> Status {
            auto found = views_.find(label);
            if (found == views_.end()) return Error{view_unavailable_text};
            WebKitWebView* view = found->second;
            views_.erase(found);
            {
                std::lock_guard lock(registry_mutex_);
                folders_.erase(label);
            }
            destroy_view_widget(view);
            return {};
        });
    }

    Status set_view_zoom(const std::string& label, double factor) override {
        return with_view(label, [&](WebKitWebView* view) -> Status {
            webkit_web_view_set_zoom_level(view, factor);
            return {};
        });
    }

    Result<std::string> view_url(const std::string& label) override {
        return run_on_main([&]() -> Result<std::string> {
            WebKitWebView* view = find(label);
            if (view == nullptr) return Error{view_unavailable_text};
            const char* uri = webkit_web_view_get_uri(view);
            return std::string(uri ? uri : "");
        });
    }

    Result<ViewPlacement> view_placement(const std::string& label) override {
        return run_on_main([&]() -> Result<ViewPlacement> {
            WebKitWebView* view = find(label);
            if (view == nullptr) return Error{view_unavailable_text};
            ViewPlacement placement;
            gtk_container_child_get(GTK_CONTAINER(parts_.view_layer), GTK_WIDGET(view), "x", &placement.x, "y",
                                    &placement.y, nullptr);
            gtk_widget_get_size_request(GTK_WIDGET(view), &placement.width, &placement.height);
            placement.visible = gtk_widget_get_visible(GTK_WIDGET(view));
            return placement;
        });
    }

    Status clear_view_data(const std::string& label) override {
        // The answer comes from the main loop, so waiting for it there would never end.
        if (on_main_thread()) return Error{main_thread_wait_text};
        auto promise = std::make_shared<std::promise<Status>>();
        auto finished = promise->get_future();
        post_to_main([this, label, promise] {
            WebKitWebView* view = find(label);
            if (view == nullptr) {
                promise->set_value(Error{view_unavailable_text});
                return;
            }
            auto* holder = new std::shared_ptr<std::promise<Status>>(promise);
            webkit_website_data_manager_clear(
                webkit_web_view_get_website_data_manager(view), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<std::promise<Status>>> holder(
                        static_cast<std::shared_ptr<std::promise<Status>>*>(data));
                    GError* error = nullptr;
                    if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
                        (*holder)->set_value(Status{});
                    } else {
                        (*holder)->set_value(Error{error ? error->message : "clear failed"});
                        g_clear_error(&error);
                    }
                },
                holder);
        });
        return finished.get();
    }

    Status schedule_color_scheme(const std::string& label, PreferredColorScheme scheme) override {
        if (!has_view(label)) return Error{view_unavailable_text};
        post_to_main([scheme] {
            // The engine takes the preferred scheme from the toolkit's one process-wide setting.
            GtkSettings* settings = gtk_settings_get_default();
            if (settings == nullptr) return;
            if (scheme == PreferredColorScheme::Auto) {
                gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
            } else {
                g_object_set(settings, "gtk-application-prefer-dark-theme", scheme == PreferredColorScheme::Dark,
                             nullptr);
            }
        });
        return {};
    }

    Status run_script(const std::string& label, const std::string& script, ScriptWorld world) override {
        return with_view(label, [&](WebKitWebView* view) { return start_view_script(view, script, world); });
    }

    Status navigate_view(const std::string& label, const std::string& url) override {
        return with_view(label, [&](WebKitWebView* view) -> Status {
            webkit_web_view_load_uri(view, url.c_str());
            return {};
        });
    }

    void adopt_window_view(const std::string& label, WebKitWebView* view,
                           const std::filesystem::path& profile_folder) override {
        views_[label] = view;
        std::lock_guard lock(registry_mutex_);
        folders_[label] = profile_folder;
    }

    void forget_window_view(const std::string& label, WebKitWebView* view) override {
        auto found = views_.find(label);
        if (found == views_.end() || found->second != view) return;
        views_.erase(found);
        std::lock_guard lock(registry_mutex_);
        folders_.erase(label);
    }

    WebKitWebView* find_view_widget(const std::string& label) override { return find(label); }
    bool tearing_down() const override { return tearing_down_; }

    Result<std::vector<PageCookie>> view_cookies(const std::string& label, const std::string& url) override {
        return read_view_cookies([this, label] { return find(label); }, url);
    }

    // Main thread.
    WebKitWebView* find(const std::string& label) const {
        auto found = views_.find(label);
        return found == views_.end() ? nullptr : found->second;
    }

private:
    Status with_view(const std::string& label, const std::function<Status(WebKitWebView*)>& work) {
        return run_on_main([&]() -> Status {
            WebKitWebView* view = find(label);
            if (view == nullptr) return Error{view_unavailable_text};
            return work(view);
        });
    }

    // Shows the view at the bounds it was last given. Bounds set while it was hidden do not reach its
    // allocation on their own: the layer would lay it out again at the old size, and the page would keep
    // measuring the parking rectangle.
    static void reveal(WebKitWebView* view) {
        GtkWidget* widget = GTK_WIDGET(view);
        gtk_widget_show(widget);
        gtk_widget_queue_resize(widget);
    }

    void place(WebKitWebView* view, const ViewBounds& bounds) {
        GtkWidget* widget = GTK_WIDGET(view);
        gtk_fixed_move(parts_.view_layer, widget, logical_pixels(bounds.x), logical_pixels(bounds.y));
        gtk_widget_set_size_request(widget, at_least_one_pixel(bounds.width), at_least_one_pixel(bounds.height));
        // The web UI under a view that moved or shrank must be painted again, or the uncovered part stays empty.
        gtk_widget_queue_draw(GTK_WIDGET(parts_.main_view));
    }

    GtkDesktopParts parts_;
    std::map<std::string, WebKitWebView*> views_;  // main thread only
    bool tearing_down_ = false;
    // The labels and route folders of the live views, for questions from any thread.
    std::mutex registry_mutex_;
    std::map<std::string, std::filesystem::path> folders_;
};

}  // namespace

std::unique_ptr<AiViewHost> create_ai_view_host(const GtkDesktopParts& parts) {
    return std::make_unique<GtkAiViewHost>(parts);
}

WebKitWebView* find_ai_view(AiViewHost* host, const std::string& label) {
    auto* gtk_host = dynamic_cast<GtkAiViewHost*>(host);
    return gtk_host ? gtk_host->find(label) : nullptr;
}

}  // namespace pellora
