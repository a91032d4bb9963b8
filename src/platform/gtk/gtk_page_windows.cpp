#include "platform/gtk/gtk_page_windows.h"

#include <libsoup/soup.h>

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/bundled_scripts.h"
#include "platform/gtk/gtk_context_menus.h"
#include "platform/gtk/gtk_input_method.h"
#include "platform/gtk/gtk_user_input.h"

namespace pellora {
namespace {

constexpr const char* own_window_key = "pellora-page-window";
constexpr const char* gestures_key = "pellora-user-gestures";
constexpr const char* press_times_key = "pellora-press-times";
constexpr const char* navigation_presses_key = "pellora-navigation-presses";
constexpr const char* press_watch_world = "pellora-press-watch";
constexpr const char* press_watch_channel = "pelloraPressWatch";

// At most one print dialog and one chooser (of files, of a colour) at a time in the whole program.
bool print_dialog_open = false;
bool chooser_open = false;
// The program is ending: a page opens no dialog any more, since a dialog's own loop would hold the end up.
bool dialogs_ended = false;

// What the policy signals of one view hold; freed by GLib with the handlers.
struct PolicyHandlers {
    PagePolicy policy;
    PageWindowRegistry* registry = nullptr;
    std::filesystem::path profile_folder;
    std::shared_ptr<UserGestures> gestures;
    std::shared_ptr<NavigationPresses> presses;
};

// What the window signals of one pop-up or relay hold.
struct ExtraWindow {
    ExtraWindowSpec spec;
    PageWindowRegistry* registry = nullptr;
    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    bool closed_reported = false;
    // Pop-ups: the origin of the page the window last committed, and whether a look at its address is due.
    std::string committed_origin;
    bool judging_soon = false;
    bool closing = false;
};

constexpr const char* extra_window_key = "pellora-extra-window";

std::string request_uri(WebKitURIRequest* request) {
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

// Whether a redirect continues the top-level page's load rather than a frame's. The engine names the
// destination of a web request it sends on (a frame's is "iframe"); a redirect to another scheme carries no
// such word and is taken as the top-level load's while one is in progress.
bool redirects_top_level_load(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    return destination == nullptr || g_ascii_strcasecmp(destination, "document") == 0;
}

// Follows the top-level page's loads for the presses that started them.
void on_top_level_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* presses = static_cast<NavigationPresses*>(data);
    if (event == WEBKIT_LOAD_STARTED) presses->top_level_load_started();
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) presses->top_level_load_ended();
}

gboolean on_top_level_load_failed(WebKitWebView*, WebKitLoadEvent, const char*, GError*, gpointer data) {
    static_cast<NavigationPresses*>(data)->top_level_load_ended();
    return FALSE;
}

// What the press watcher's reports of one content manager (a view and the windows its pages open) act on.
struct PressWatch {
    std::shared_ptr<UserGestures> gestures;
    std::shared_ptr<PressTimes> presses;
};

// The press watcher's reports: where a press landed, frames that were handed one, and selections changed.
void on_press_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    auto report = nlohmann::json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (!report.is_object()) return;
    auto* watch = static_cast<PressWatch*>(data);
    const std::string kind = report.value("kind", "");
    if (kind == "press") watch->gestures->note_press_reached(report.value("topLevel", false) == true);
    if (kind == "frame-drop") std::cerr << "已阻止把文件拖放进网页中其他来源的框架" << std::endl;
    if (kind == "frame-message" || kind == "frame-focus") watch->gestures->note_frame_woken(kind == "frame-message");
    // The engine has already handed the new selection to the primary selection; it stays only when the user is
    // selecting in this view.
    if (kind == "selection" && !watch->presses->pressing(watch->gestures->press_lifetime()))
        page_selection_without_press();
}

// A response the engine turns into a download, not into a page: the download hand-over judges it, not the
// navigation rules.
bool becomes_download(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    if (headers == nullptr) return false;
    const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    if (disposition == nullptr) return false;
    while (g_ascii_isspace(*disposition)) ++disposition;
    return g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* handlers = static_cast<PolicyHandlers*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const std::string address = request_uri(request);
        GestureTicket gesture =
            webkit_navigation_action_is_redirect(action)
                ? (redirects_top_level_load(request) ? handlers->presses->top_level_load() : GestureTicket{})
                : handlers->presses->note_request(address, webkit_navigation_action_is_user_gesture(action));
        if (!handlers->policy.allow_navigation ||
            handlers->policy.allow_navigation(address, NavigationStage::Request, gesture))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && handlers->policy.allow_navigation) {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
        const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
        const std::string requested = request_uri(webkit_response_policy_decision_get_request(response_decision));
        std::string address = uri ? uri : requested;
        if (becomes_download(response_decision)) {
            handlers->presses->top_level_load_became_download(requested);
            if (address != requested) handlers->presses->top_level_load_became_download(address);
            return FALSE;
        }
        if (handlers->presses->top_level_load_from_a_frame()) {
            // A frame of another origin may not move the page it sits in.
            std::cerr << "已忽略网页框架对页面的跳转：" << address.substr(0, 200) << std::endl;
        } else if (handlers->policy.allow_navigation(address, NavigationStage::MainFrameResponse,
                                                     handlers->presses->top_level_load())) {
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

std::vector<ScreenMonitor> screen_monitors(GtkWidget* widget) {
    std::vector<ScreenMonitor> monitors;
    GdkDisplay* display = gtk_widget_get_display(widget);
    for (int index = 0; display && index < gdk_display_get_n_monitors(display); ++index) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, index);
        GdkRectangle geometry, work_area;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work_area);
        monitors.push_back({{geometry.x, geometry.y, geometry.width, geometry.height},
                            {work_area.x, work_area.y, work_area.width, work_area.height},
                            static_cast<bool>(gdk_monitor_is_primary(monitor))});
    }
    return monitors;
}

// "<title> — <host>" for a page with a host; the bare title for one without (about:blank).
std::string window_title_with_host(const std::string& title, const char* uri) {
    std::string host;
    if (GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr) {
        if (const char* name = g_uri_get_host(parsed)) host = name;
        g_uri_unref(parsed);
    }
    return host.empty() ? title : title + " — " + host;
}

// "scheme://host:port" of an address, or the address itself when it has no host (about:blank).
std::string origin_of(const char* uri) {
    std::string origin = uri ? uri : "";
    if (GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr) {
        if (const char* host = g_uri_get_host(parsed); host && *host) {
            char* lower = g_ascii_strdown(host, -1);
            origin =
                std::string(g_uri_get_scheme(parsed)) + "://" + lower + ":" + std::to_string(g_uri_get_port(parsed));
            g_free(lower);
        }
        g_uri_unref(parsed);
    }
    return origin;
}

// Takes the window off the screen at once and away soon: it is asked from inside the engine's own signals.
// `uri` names what it was refused for, if anything.
void close_extra_window(ExtraWindow* extra, const char* uri) {
    if (extra->closing) return;
    extra->closing = true;
    if (uri != nullptr) std::cerr << "登录窗口只显示登录页面，已关闭：" << std::string(uri).substr(0, 200) << std::endl;
    gtk_widget_hide(GTK_WIDGET(extra->window));
    g_idle_add(
        +[](gpointer data) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(data));
            g_object_unref(data);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(extra->window));
}

PopupPage page_at(ExtraWindow* extra, const char* uri) {
    return extra->spec.page_at ? extra->spec.page_at(uri ? uri : "") : PopupPage::Show;
}

// Out of sight now, and closed if its page has not finished by then (the page's end closes it sooner).
void hide_extra_window(ExtraWindow* extra) {
    if (!gtk_widget_get_visible(GTK_WIDGET(extra->window))) return;
    gtk_widget_hide(GTK_WIDGET(extra->window));
    g_timeout_add_seconds(
        5,
        +[](gpointer data) -> gboolean {
            auto* view = static_cast<WebKitWebView*>(data);
            if (auto* still_open = static_cast<ExtraWindow*>(g_object_get_data(G_OBJECT(view), extra_window_key)))
                close_extra_window(still_open, nullptr);
            g_object_unref(view);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(extra->view));
}

// A page the sign-in window committed: it shows only what the policy lets it.
void judge_committed_page(ExtraWindow* extra) {
    const char* uri = webkit_web_view_get_uri(extra->view);
    const PopupPage page = page_at(extra, uri);
    if (page == PopupPage::Close) return close_extra_window(extra, uri ? uri : "");
    extra->committed_origin = origin_of(uri);
    if (page == PopupPage::Hide) hide_extra_window(extra);
}

// The address of the window's document changed without a page being committed: a history entry of the page
// itself, or a document its opener opened and wrote (which takes the opener's address and never commits). Only
// the first keeps the origin of the page the window committed.
void judge_address_soon(ExtraWindow* extra) {
    if (extra->judging_soon || extra->closing) return;
    extra->judging_soon = true;
    g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* view = static_cast<WebKitWebView*>(data);
            if (auto* still_open = static_cast<ExtraWindow*>(g_object_get_data(G_OBJECT(view), extra_window_key))) {
                still_open->judging_soon = false;
                // A load in progress ends in a commit, which is judged then, or in a failure, which looks again.
                const char* uri = webkit_web_view_get_uri(view);
                if (!webkit_web_view_is_loading(view) && uri && *uri) {
                    const PopupPage page = page_at(still_open, uri);
                    if (origin_of(uri) != still_open->committed_origin || page == PopupPage::Close) {
                        close_extra_window(still_open, uri);
                    } else if (page == PopupPage::Hide) {
                        hide_extra_window(still_open);
                    }
                }
            }
            g_object_unref(view);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(extra->view));
}

void report_closed(ExtraWindow* extra) {
    if (extra->closed_reported) return;
    extra->closed_reported = true;
    if (extra->registry->tearing_down()) return;
    if (extra->spec.closed) extra->spec.closed();
}

void on_ready_to_show(WebKitWebView* view, gpointer data) {
    auto* extra = static_cast<ExtraWindow*>(data);
    if (extra->spec.kind != ExtraWindowSpec::Kind::AuthPopup) return;
    if (extra->spec.place) {
        GdkRectangle asked{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
        std::optional<ScreenRect> size, position;
        if (asked.width > 0 && asked.height > 0) size = ScreenRect{0, 0, asked.width, asked.height};
        if (asked.x != 0 || asked.y != 0) position = ScreenRect{asked.x, asked.y, 0, 0};
        ScreenRect frame = extra->spec.place(size, position, screen_monitors(GTK_WIDGET(extra->window)));
        gtk_window_resize(extra->window, frame.width, frame.height);
        gtk_window_move(extra->window, frame.x, frame.y);
    }
    gtk_widget_show_all(GTK_WIDGET(extra->window));
    gtk_window_present(extra->window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

GtkWidget* build_extra_window(WebKitWebView* opener, const std::shared_ptr<ExtraWindowSpec>& spec,
                              PageWindowRegistry& registry, const std::filesystem::path& profile_folder) {
    // One pop-up and one relay per view: a new one replaces the old.
    if (WebKitWebView* existing = registry.find_view_widget(spec->label)) destroy_view_widget(existing);

    // A related view shares the opener's browsing context: its profile, cookies, proxy and start script.
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
    use_toplevel_input_method(view, CaretSource::AskThePage);
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_set_data(G_OBJECT(window), own_window_key, GINT_TO_POINTER(1));
    gtk_window_set_title(window, spec->title.c_str());
    if (spec->kind == ExtraWindowSpec::Kind::LinkRelay) {
        // Never shown: it only catches the address a page gives the blank window it opened.
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_default_size(window, 1, 1);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
    } else {
        gtk_window_set_resizable(window, TRUE);
        gtk_window_set_default_size(window, spec->width, spec->height);
        GdkGeometry hints{};
        hints.min_width = spec->min_width;
        hints.min_height = spec->min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    // Held until the window's last handler goes, so the view can still be asked about after the window is gone.
    auto* extra =
        new ExtraWindow{*spec, &registry, WEBKIT_WEB_VIEW(g_object_ref(view)), window, false, {}, false, false};
    // The user's presses in the window and in its opener count together: a page often acts in one on a press
    // in the other.
    share_user_gestures(view, view_user_gestures(opener));
    share_press_times(view, view_press_times(opener));
    attach_page_policy(view, nullptr, spec->policy, registry, profile_folder);
    registry.adopt_window_view(spec->label, view, profile_folder);

    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), extra);
    if (spec->kind == ExtraWindowSpec::Kind::AuthPopup) {
        g_object_set_data(G_OBJECT(view), extra_window_key, extra);
        // The window has no address bar: its title says whose page it shows. Whatever its address becomes, it
        // shows only what the policy lets it.
        g_signal_connect(view, "notify::uri", G_CALLBACK(+[](WebKitWebView* source, GParamSpec*, gpointer data) {
                             auto* popup = static_cast<ExtraWindow*>(data);
                             gtk_window_set_title(
                                 popup->window,
                                 window_title_with_host(popup->spec.title, webkit_web_view_get_uri(source)).c_str());
                             judge_address_soon(popup);
                         }),
                         extra);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             auto* popup = static_cast<ExtraWindow*>(data);
                             if (event == WEBKIT_LOAD_COMMITTED) judge_committed_page(popup);
                             if (event == WEBKIT_LOAD_FINISHED) judge_address_soon(popup);
                         }),
                         extra);
        g_signal_connect(
            view, "load-failed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char*, GError*, gpointer data) -> gboolean {
                judge_address_soon(static_cast<ExtraWindow*>(data));
                return FALSE;
            }),
            extra);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* source, WebKitLoadEvent event, gpointer data) {
                         auto* opened = static_cast<ExtraWindow*>(data);
                         if (event != WEBKIT_LOAD_FINISHED || !opened->spec.load_finished) return;
                         const char* uri = webkit_web_view_get_uri(source);
                         opened->spec.load_finished(uri ? uri : "");
                     }),
                     extra);
    // The page's window.close().
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         gtk_widget_destroy(GTK_WIDGET(static_cast<ExtraWindow*>(data)->window));
                     }),
                     extra);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         report_closed(static_cast<ExtraWindow*>(data));
                         return FALSE;
                     }),
                     extra);
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* closing = static_cast<ExtraWindow*>(data);
            g_object_set_data(G_OBJECT(closing->view), extra_window_key, nullptr);
            closing->registry->forget_window_view(closing->spec.label, closing->view);
            report_closed(closing);
        }),
        extra,
        +[](gpointer data, GClosure*) {
            auto* ended = static_cast<ExtraWindow*>(data);
            g_object_set_data(G_OBJECT(ended->view), extra_window_key, nullptr);
            g_object_unref(ended->view);
            delete ended;
        },
        GConnectFlags{});
    return GTK_WIDGET(view);
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* handlers = static_cast<PolicyHandlers*>(data);
    if (!handlers->policy.new_window) return nullptr;
    std::string target = request_uri(webkit_navigation_action_get_request(action));
    if (target.empty()) target = "about:blank";
    std::shared_ptr<ExtraWindowSpec> spec = handlers->policy.new_window(
        target, handlers->gestures->fresh_press(webkit_navigation_action_is_user_gesture(action)));
    if (!spec) return nullptr;
    return build_extra_window(view, spec, *handlers->registry, handlers->profile_folder);
}

// The window a view sits in, as the gestures name it.
std::uintptr_t window_of(GtkWidget* widget) {
    return reinterpret_cast<std::uintptr_t>(gtk_widget_get_toplevel(widget));
}

gboolean on_user_press(GtkWidget* widget, GdkEvent* event, gpointer) {
    // A held key repeats its key-press events; only the first is the user's press.
    const bool counts = event->type == GDK_BUTTON_PRESS ||
                        (event->type == GDK_KEY_PRESS && !event->key.is_modifier && is_fresh_key_press(event->key));
    if (counts) {
        if (auto gestures = view_user_gestures(WEBKIT_WEB_VIEW(widget)))
            gestures->note_press(UserGestures::Clock::now(), window_of(widget));
        if (auto presses = view_press_times(WEBKIT_WEB_VIEW(widget))) presses->note();
    }
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE) {
        if (auto presses = view_press_times(WEBKIT_WEB_VIEW(widget)))
            presses->note_button(event->type == GDK_BUTTON_PRESS);
    }
    return FALSE;
}

// The dialog prints the top-level page whichever frame asked, and runs once the page's call has returned.
gboolean show_print_dialog(gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    if (!dialogs_ended) {
        WebKitPrintOperation* operation = webkit_print_operation_new(view);
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
        g_object_unref(operation);
    }
    g_object_unref(view);
    print_dialog_open = false;
    return G_SOURCE_REMOVE;
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer data) {
    auto* handlers = static_cast<PolicyHandlers*>(data);
    if (dialogs_ended) return TRUE;
    if (!handlers->policy.allow_print) return FALSE;
    // The engine says nothing of the user here: the latest press counts while it lives, and only a press in this
    // view's own window, as the dialog takes the keys typed next.
    GestureTicket gesture = handlers->gestures->fresh_press_in_window(window_of(GTK_WIDGET(view)), true);
    if (print_dialog_open) {
        std::cerr << "已忽略网页的打印请求：打印对话框已打开" << std::endl;
    } else if (handlers->policy.allow_print(gesture)) {
        print_dialog_open = true;
        g_idle_add(show_print_dialog, g_object_ref(view));
    }
    return TRUE;
}

// Every chooser the engine can raise for a page (files, a colour) follows one rule. The engine names no frame
// here: the chooser answers a press of the last second in this view's own window that the top-level page (or a
// frame of its origin) received and passed to no frame of another origin, so a frame of another origin clicking
// its own input, on its own press or on one the page hands it, gets nothing. One chooser per press, and one at a
// time in the whole program. `request` is held by the engine's own chooser until the user answers it.
bool admit_chooser(WebKitWebView* view, GObject* request, const PolicyHandlers& handlers) {
    GestureTicket gesture = handlers.gestures->fresh_press_in_window(window_of(GTK_WIDGET(view)), true);
    if (chooser_open && !dialogs_ended) std::cerr << "已忽略网页打开选择框的请求：已有选择框打开" << std::endl;
    if (dialogs_ended || chooser_open || !handlers.policy.allow_chooser || !handlers.policy.allow_chooser(gesture))
        return false;
    chooser_open = true;
    g_object_weak_ref(
        request, +[](gpointer, GObject*) { chooser_open = false; }, nullptr);
    return true;
}

gboolean on_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
    if (admit_chooser(view, G_OBJECT(request), *static_cast<PolicyHandlers*>(data))) return FALSE;
    webkit_file_chooser_request_cancel(request);
    return TRUE;
}

gboolean on_color_chooser(WebKitWebView* view, WebKitColorChooserRequest* request, gpointer data) {
    if (admit_chooser(view, G_OBJECT(request), *static_cast<PolicyHandlers*>(data))) return FALSE;
    webkit_color_chooser_request_cancel(request);
    return TRUE;
}

// Takes speech synthesis out of every page of the view: the interface is gone from the window object.
void turn_off_speech(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize index = 0; index < webkit_feature_list_get_length(features); ++index) {
        WebKitFeature* feature = webkit_feature_list_get(features, index);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "SpeechSynthesisAPI") == 0)
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

}  // namespace

void open_page_dialogs() { dialogs_ended = false; }

void end_page_dialogs() {
    dialogs_ended = true;
    // A print dialog runs a loop of its own, in which the program's end would wait until the user answered it.
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) g_object_ref(item->data);
    for (GList* item = windows; item != nullptr; item = item->next) {
        auto* window = static_cast<GtkWidget*>(item->data);
        if (GTK_IS_DIALOG(window)) {
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
            gtk_widget_hide(window);
        }
        g_object_unref(window);
    }
    g_list_free(windows);
}

void attach_page_policy(WebKitWebView* view, WebKitUserContentManager* content, PagePolicy policy,
                        PageWindowRegistry& registry, const std::filesystem::path& profile_folder) {
    if (content != nullptr && policy.overlay_message) {
        webkit_user_content_manager_register_script_message_handler_in_world(content, overlay_message_channel,
                                                                             overlay_script_world);
        auto* on_message = new std::function<void(std::string_view)>(policy.overlay_message);
        g_signal_connect_data(
            content, (std::string("script-message-received::") + overlay_message_channel).c_str(),
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                JSCValue* value = webkit_javascript_result_get_js_value(result);
                if (!jsc_value_is_string(value)) return;
                char* text = jsc_value_to_string(value);
                (*static_cast<std::function<void(std::string_view)>*>(data))(text ? text : "");
                g_free(text);
            }),
            on_message,
            +[](gpointer data, GClosure*) { delete static_cast<std::function<void(std::string_view)>*>(data); },
            GConnectFlags{});
    }
    std::shared_ptr<UserGestures> gestures = view_user_gestures(view);
    if (!gestures) {
        gestures = UserGestures::create();
        share_user_gestures(view, gestures);
    }
    if (!view_press_times(view)) share_press_times(view, std::make_shared<PressTimes>());
    if (content != nullptr) {
        // Windows the view's pages open share its content manager, and with it the watcher and its reports.
        webkit_user_content_manager_register_script_message_handler_in_world(content, press_watch_channel,
                                                                             press_watch_world);
        g_signal_connect_data(
            content, (std::string("script-message-received::") + press_watch_channel).c_str(),
            G_CALLBACK(on_press_report), new PressWatch{gestures, view_press_times(view)},
            +[](gpointer data, GClosure*) { delete static_cast<PressWatch*>(data); }, GConnectFlags{});
        const std::string watcher = bundled_script("press-watch", {{"channel", press_watch_channel}});
        WebKitUserScript* script = webkit_user_script_new_for_world(
            watcher.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            press_watch_world, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    // A page never takes the screen or the pointer: full screen would lay it over the whole desktop, under the
    // program's own title bar, where it could draw anything. The windows a page opens share these settings.
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    // Nor does it speak: the engine's rule that keeps sound to a press does not cover speech, and offers no
    // finer control of it than off.
    turn_off_speech(settings);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer) -> gboolean {
                         std::cerr << "已拒绝网页的全屏请求" << std::endl;
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                         if (!WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return FALSE;
                         std::cerr << "已拒绝网页锁定鼠标指针" << std::endl;
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     nullptr);
    auto presses = std::make_shared<NavigationPresses>(gestures);
    g_object_set_data_full(
        G_OBJECT(view), navigation_presses_key, new std::shared_ptr<NavigationPresses>(presses),
        +[](gpointer data) { delete static_cast<std::shared_ptr<NavigationPresses>*>(data); });
    g_signal_connect(view, "load-changed", G_CALLBACK(on_top_level_load_changed), presses.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(on_top_level_load_failed), presses.get());
    auto* handlers = new PolicyHandlers{std::move(policy), &registry, profile_folder, std::move(gestures), presses};
    g_signal_connect_data(
        view, "decide-policy", G_CALLBACK(on_decide_policy), handlers,
        +[](gpointer data, GClosure*) { delete static_cast<PolicyHandlers*>(data); }, GConnectFlags{});
    g_signal_connect(view, "create", G_CALLBACK(on_create), handlers);
    g_signal_connect(view, "print", G_CALLBACK(on_print), handlers);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), handlers);
    g_signal_connect(view, "run-color-chooser", G_CALLBACK(on_color_chooser), handlers);
    limit_site_context_menu(view);
    watch_user_input();
    // Ahead of the engine's own handlers, so a press is counted before the page can act on it.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_user_press), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_user_press), nullptr);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_user_press), nullptr);
}

std::shared_ptr<UserGestures> view_user_gestures(WebKitWebView* view) {
    auto* gestures =
        view ? static_cast<std::shared_ptr<UserGestures>*>(g_object_get_data(G_OBJECT(view), gestures_key)) : nullptr;
    return gestures ? *gestures : nullptr;
}

GestureTicket view_download_press(WebKitWebView* view, const std::string& url) {
    auto* presses = view ? static_cast<std::shared_ptr<NavigationPresses>*>(
                               g_object_get_data(G_OBJECT(view), navigation_presses_key))
                         : nullptr;
    return presses ? (*presses)->download_press(url) : GestureTicket{};
}

void share_user_gestures(WebKitWebView* view, std::shared_ptr<UserGestures> gestures) {
    if (!gestures) return;
    g_object_set_data_full(
        G_OBJECT(view), gestures_key, new std::shared_ptr<UserGestures>(std::move(gestures)),
        +[](gpointer data) { delete static_cast<std::shared_ptr<UserGestures>*>(data); });
}

std::shared_ptr<PressTimes> view_press_times(WebKitWebView* view) {
    auto* presses =
        view ? static_cast<std::shared_ptr<PressTimes>*>(g_object_get_data(G_OBJECT(view), press_times_key)) : nullptr;
    return presses ? *presses : nullptr;
}

void share_press_times(WebKitWebView* view, std::shared_ptr<PressTimes> presses) {
    if (!presses) return;
    g_object_set_data_full(
        G_OBJECT(view), press_times_key, new std::shared_ptr<PressTimes>(std::move(presses)),
        +[](gpointer data) { delete static_cast<std::shared_ptr<PressTimes>*>(data); });
}

Status start_view_script(WebKitWebView* view, const std::string& script, ScriptWorld world) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1,
                                        world == ScriptWorld::Overlay ? overlay_script_world : nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

void destroy_view_widget(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(top) && g_object_get_data(G_OBJECT(top), own_window_key) != nullptr) {
        gtk_widget_destroy(top);
    } else {
        gtk_widget_destroy(GTK_WIDGET(view));
    }
}

}  // namespace pellora
