#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "platform/bridge_message.h"
#include "platform/bundled_scripts.h"
#include "platform/desktop.h"
#include "platform/engine_processes.h"
#include "platform/error_texts.h"
#include "platform/gtk/engine_painting.h"
#include "platform/gtk/gtk_context_menus.h"
#include "platform/gtk/gtk_desktop_parts.h"
#include "platform/gtk/gtk_input_method.h"
#include "platform/gtk/gtk_page_windows.h"
#include "platform/gtk/gtk_side_button_relay.h"
#include "platform/main_thread.h"
#include "platform/window_events.h"

namespace pellora {
namespace {

// The bridge's answer to the page: {"ok":true,"value":…} or {"ok":false,"error":<text>}, the latter with
// "kind":<kind> beside the text when the failure has one.
std::string reply_text(const Result<JsonReply>& result) {
    if (result.ok()) {
        // The value goes in as its text: a large one is then never copied as a tree of values.
        std::string text = R"({"ok":true,"value":)";
        result.value().append_text(text);
        text += '}';
        return text;
    }
    nlohmann::ordered_json reply{{"ok", false}, {"error", result.error()}};
    if (!result.error_kind().empty()) reply["kind"] = result.error_kind();
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

constexpr const char* invalid_direction_text = "无效的调整方向";
constexpr guint ENGINE_RANKING_INTERVAL_SECONDS = 3;
// What the module in the window page's processes calls its reports (platform/gtk/engine_extension).
constexpr const char* shell_process_report = "pellora-shell-process";
constexpr const char* shell_page_report = "pellora-shell-page";

bool is_own_origin(const char* uri) {
    return uri != nullptr && g_str_has_prefix(uri, (std::string(Desktop::scheme) + "://localhost/").c_str());
}

class GtkDesktop final : public Desktop {
public:
    GtkDesktop(DesktopOptions options, DesktopEvents events) : options_(std::move(options)), events_(std::move(events)) {}

    ~GtkDesktop() override {
        shut_down();
        if (application_) g_object_unref(application_);
    }

    void shut_down() override {
        if (shut_down_) return;
        shut_down_ = true;
        exiting_ = true;
        stop_timers();
        if (settle_timer_ != 0) g_source_remove(std::exchange(settle_timer_, 0));
        // What the engine and the toolkit still report while the parts go reaches nothing of the program.
        if (main_view_ != nullptr) {
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(main_view_), this);
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(main_view_), this);
            g_signal_handlers_disconnect_by_data(main_view_, this);
        }
        if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
        if (application_ != nullptr) g_signal_handlers_disconnect_by_data(application_, this);
        // Torn down only here, never while the loop runs: a command on a worker may still hold these parts.
        ai_views_.reset();
        window_control_.reset();
        main_view_ = nullptr;
        if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(std::exchange(window_, nullptr)));
    }

    int run() override {
        mark_main_thread();
        open_page_dialogs();
        GApplicationFlags flags = options_.single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
        // A plain application, not GTK's: GTK's asks the bus for a session manager and starts the desktop portal
        // before the window can exist (a tenth of a second in a session where the portal is not running yet), for
        // logout inhibition and application menus that this program never uses.
        // The window's class ("Pellora") is what the menu entry's StartupWMClass matches the window by.
        if (g_get_prgname() == nullptr) g_set_prgname("pellora");
        application_ = g_application_new(options_.application_id.c_str(), flags);
        g_signal_connect(application_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                             static_cast<GtkDesktop*>(self)->on_startup();
                         }),
                         this);
        g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                             static_cast<GtkDesktop*>(self)->on_activate();
                         }),
                         this);
        guint term = g_unix_signal_add(SIGTERM, &GtkDesktop::on_signal, this);
        guint interrupt = g_unix_signal_add(SIGINT, &GtkDesktop::on_signal, this);
        // The session's end hangs up on the programs it started.
        guint hangup = g_unix_signal_add(SIGHUP, &GtkDesktop::on_signal, this);
        // Where a Wayland session also runs an X server (XWayland), the window goes there: placing, docking and
        // pinning need a window manager's help, which the desktops' X11 window managers give and Wayland gives no
        // program. A session without XWayland, or a GDK_BACKEND the user set, still opens a Wayland window.
        gdk_set_allowed_backends("x11,*");
        int status = g_application_run(application_, 0, nullptr);
        // Nothing answers a waiting thread from here on: each wait ends with the exit text, not never.
        end_main_loop();
        g_source_remove(term);
        g_source_remove(interrupt);
        g_source_remove(hangup);
        if (settle_timer_ != 0) g_source_remove(std::exchange(settle_timer_, 0));
        stop_timers();
        // What other threads posted without waiting still runs while every part is alive.
        run_pending_main_work();
        // A second start ends here with status 0 after handing over to the first.
        return exit_code_.value_or(status);
    }

    void emit(std::string_view event, const nlohmann::json& payload) override {
        auto dump = [](const nlohmann::json& value) {
            return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
        };
        std::string script = "window.__PELLORA_IPC__ && window.__PELLORA_IPC__.dispatch(" +
                             dump(nlohmann::json(std::string(event))) + ", " + dump(payload) + ");";
        post_to_main([this, alive = std::weak_ptr<void>(alive_), script = std::move(script)] {
            if (alive.expired() || main_view_ == nullptr) return;
            webkit_web_view_evaluate_javascript(main_view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        });
    }

    void exit(int code) override {
        post_to_main([this, alive = std::weak_ptr<void>(alive_), code] {
            if (alive.expired() || exiting_) return;
            exiting_ = true;
            exit_code_ = code;
            if (window_) gtk_widget_hide(GTK_WIDGET(window_));
            // A page's dialog still open would hold the end up until the user answered it.
            end_page_dialogs();
            g_application_quit(application_);
        });
    }

    MainWindowControl* window_control() override { return window_control_.get(); }
    AiViewHost* ai_views() override { return ai_views_.get(); }

    Result<nlohmann::json> evaluate_in_view(const std::string& label, const std::string& script) override {
        // The answer comes from the main loop, so waiting for it there would never end.
        if (on_main_thread()) return Error{main_thread_wait_text};
        using Answer = MainLoopAnswer<Result<nlohmann::json>>;
        auto answer = std::make_shared<Answer>();
        post_to_main([this, label, script, answer] {
            if (answer->abandoned()) return;
            WebKitWebView* view = find_view(label);
            if (view == nullptr) {
                answer->give(Error{"网页不可用：" + label});
                return;
            }
            webkit_web_view_call_async_javascript_function(
                view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<Answer>> holder(static_cast<std::shared_ptr<Answer>*>(data));
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(source), result, &error);
                    if (value == nullptr) {
                        (*holder)->give(Error{error ? error->message : "script failed"});
                        g_clear_error(&error);
                        return;
                    }
                    nlohmann::json json = nullptr;
                    if (!jsc_value_is_undefined(value)) {
                        char* text = jsc_value_to_json(value, 0);
                        if (text) json = nlohmann::json::parse(text, nullptr, false);
                        g_free(text);
                    }
                    g_object_unref(value);
                    (*holder)->give(std::move(json));
                },
                new std::shared_ptr<Answer>(answer));
        });
        return answer->wait();
    }

    void reload_shell_page() override {
        post_to_main([this, alive = std::weak_ptr<void>(alive_)] {
            if (alive.expired() || main_view_ == nullptr || exiting_) return;
            webkit_web_view_load_uri(main_view_, own_page_uri().c_str());
        });
    }

    void end_shell_page_process() override {
        post_to_main([this, alive = std::weak_ptr<void>(alive_)] {
            if (alive.expired() || main_view_ == nullptr) return;
            shell_page_state_ = next_page_process_step(shell_page_state_, PageProcessEvent::EndUnanswering).state;
            webkit_web_view_terminate_web_process(main_view_);
        });
    }

    void show_shell_page_html(const std::string& html) override {
        post_to_main([this, alive = std::weak_ptr<void>(alive_), html] {
            if (alive.expired() || main_view_ == nullptr || exiting_) return;
            const std::string base = std::string(scheme) + "://localhost/";
            webkit_web_view_load_alternate_html(main_view_, html.c_str(), base.c_str(), nullptr);
        });
    }

    std::optional<pid_t> shell_page_process() override {
        const pid_t pid = shell_page_pid_.load();
        if (pid == 0) return std::nullopt;
        return pid;
    }

    void settle_window_now() override {
        run_on_main([this] {
            if (window_ != nullptr) settle_now();
        });
    }

private:
    std::string own_page_uri() const { return std::string(scheme) + "://localhost/" + options_.main_window.url; }

    // The module the engine loads into this context's processes reports each one as it starts, and again once it
    // holds the page.
    void on_shell_process_report(WebKitUserMessage* message) {
        const char* name = webkit_user_message_get_name(message);
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_INT32)) return;
        const pid_t pid = g_variant_get_int32(parameters);
        const bool holds_page = g_strcmp0(name, shell_page_report) == 0;
        if (pid <= 0 || (!holds_page && g_strcmp0(name, shell_process_report) != 0)) return;
        shell_pages_.insert(pid);
        if (holds_page) shell_page_pid_ = pid;
    }

    static gboolean on_ranking_due(gpointer data) {
        auto* self = static_cast<GtkDesktop*>(data);
        rank_engine_processes_for_memory_pressure(self->shell_pages_, self->seen_web_processes_);
        // Kept to the web processes that still run, since the kernel hands ended ids out again.
        std::erase_if(self->shell_pages_, [self](pid_t pid) { return !self->seen_web_processes_.contains(pid); });
        return G_SOURCE_CONTINUE;
    }

    void on_shell_page_process_ended(WebKitWebProcessTerminationReason reason) {
        if (hang_timer_ != 0) g_source_remove(std::exchange(hang_timer_, 0));
        if (const pid_t ended = shell_page_pid_.exchange(0); ended != 0) shell_pages_.erase(ended);
        const PageProcessStep step = next_page_process_step(shell_page_state_, page_process_end_event(reason, {}));
        // The page is loaded again, or replaced by the notice, at once.
        shell_page_state_ = PageProcessState::Running;
        if (exiting_ || !events_.shell_page_process_ended) return;
        events_.shell_page_process_ended(step.ended.value_or(PageProcessEnd::Crashed));
    }

    void on_shell_page_responsiveness_changed() {
        if (webkit_web_view_get_is_web_process_responsive(main_view_)) {
            if (hang_timer_ != 0) g_source_remove(std::exchange(hang_timer_, 0));
            return;
        }
        if (hang_timer_ != 0) return;
        hang_timer_ = g_timeout_add_seconds(
            static_cast<guint>(std::max<std::chrono::seconds::rep>(0, options_.shell_page_hang_limit.count())),
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<GtkDesktop*>(data);
                self->hang_timer_ = 0;
                const bool hung =
                    self->main_view_ != nullptr && !webkit_web_view_get_is_web_process_responsive(self->main_view_);
                if (hung && !self->exiting_ && self->events_.shell_page_hung) self->events_.shell_page_hung();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void stop_timers() {
        if (hang_timer_ != 0) g_source_remove(std::exchange(hang_timer_, 0));
        if (ranking_timer_ != 0) g_source_remove(std::exchange(ranking_timer_, 0));
    }

    WebKitWebView* find_view(const std::string& label) {
        if (label == options_.main_window.label) return main_view_;
        return find_ai_view(ai_views_.get(), label);
    }

    // Every move or resize starts the wait afresh, so a drag saves once, after it ends.
    void restart_settle_timer() {
        if (settle_timer_ != 0) g_source_remove(settle_timer_);
        settle_timer_ = g_timeout_add(static_cast<guint>(WINDOW_SETTLE_DELAY.count()), &GtkDesktop::on_settled, this);
    }

    static gboolean on_settled(gpointer data) {
        auto* self = static_cast<GtkDesktop*>(data);
        self->settle_timer_ = 0;
        self->settle();
        return G_SOURCE_REMOVE;
    }

    // The window rests. Only a place the user gave it is announced: not where the window manager put it as it
    // appeared, nor where the program moved it (a restored place, an edge dock), nor the place it left.
    void settle() {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
        const bool shown = gtk_widget_get_visible(GTK_WIDGET(window_)) && window != nullptr &&
                           (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) == 0;
        if (!shown) return;
        // Asked of the window system: the configure event of a change may still be on its way.
        const bool users = placements_.rested(window_rectangle(window_));
        if (users && !exiting_ && events_.window_settled) events_.window_settled();
    }

    // A change the user made that has not rested yet is announced at once: the program is about to end.
    void settle_now() {
        if (settle_timer_ != 0) g_source_remove(std::exchange(settle_timer_, 0));
        settle();
    }

    static gboolean on_signal(gpointer self) {
        static_cast<GtkDesktop*>(self)->request_shutdown();
        return G_SOURCE_CONTINUE;
    }

    void request_shutdown() {
        if (exiting_) return;
        // A place the user gave the window just before is kept, though the wait for it to rest is not over.
        settle_now();
        if (events_.shutdown_requested) {
            events_.shutdown_requested();
        } else {
            exit(0);
        }
    }

    void on_startup() {
        // Only the first instance opens the display; a second one hands over to it before this.
        if (!gtk_init_check(nullptr, nullptr)) {
            std::string found;
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
                const char* value = std::getenv(name);
                if (value == nullptr || *value == '\0') continue;
                found += (found.empty() ? "" : "，") + std::string(name) + "=" + value;
            }
            std::cerr << "Pellora 无法打开图形显示（"
                      << (found.empty() ? "没有设置 DISPLAY 或 WAYLAND_DISPLAY 环境变量" : found)
                      << "）。它需要在 X11 或 Wayland 桌面会话中运行：请在桌面里启动它，或把 DISPLAY 设为可用的 X "
                         "服务器（例如 DISPLAY=:0），或把 WAYLAND_DISPLAY 设为可用的 Wayland 合成器（例如 "
                         "WAYLAND_DISPLAY=wayland-0）。"
                      << std::endl;
            std::_Exit(1);
        }
        // The engine's page processes open the display too, by the same rules: they go where the window went.
        if (is_x11_display(gdk_display_get_default()) && std::getenv("GDK_BACKEND") == nullptr)
            g_setenv("GDK_BACKEND", "x11", TRUE);
        create_main_window();
        if (events_.setup) {
            if (Status status = events_.setup(); !status) {
                std::cerr << "Failed to setup app: " << status.error() << std::endl;
                std::_Exit(1);
            }
        }
        gtk_widget_show_all(GTK_WIDGET(window_));
        // Keep the application alive while the window is hidden to the tray.
        g_application_hold(application_);
    }

    void on_activate() {
        if (!activated_once_) {
            activated_once_ = true;
            return;
        }
        if (events_.second_instance) events_.second_instance();
    }

    void create_main_window() {
        const WindowDefinition& definition = options_.main_window;
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window_, definition.title.c_str());
        gtk_window_set_default_size(window_, definition.width, definition.height);
        gtk_window_set_decorated(window_, definition.decorations);
        GdkGeometry hints{};
        hints.min_width = definition.min_width;
        hints.min_height = definition.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
        if (definition.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), visual);
            gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        }
        if (!options_.icon_rgba.empty() && options_.icon_size > 0) {
            GBytes* bytes = g_bytes_new_static(options_.icon_rgba.data(), options_.icon_rgba.size());
            GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, options_.icon_size,
                                                        options_.icon_size, options_.icon_size * 4);
            gtk_window_set_icon(window_, icon);
            g_object_unref(icon);
            g_bytes_unref(bytes);
        }
        g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             static_cast<GtkDesktop*>(self)->request_shutdown();
                             return TRUE;
                         }),
                         this);
        g_signal_connect(window_, "configure-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer self) -> gboolean {
                             auto* desktop = static_cast<GtkDesktop*>(self);
                             // The toolkit gives the window's own place on the screen, whoever framed it.
                             desktop->placements_.configured(
                                 ScreenRect{event->x, event->y, event->width, event->height});
                             desktop->restart_settle_timer();
                             if (event->width != desktop->last_width_ || event->height != desktop->last_height_) {
                                 desktop->last_width_ = event->width;
                                 desktop->last_height_ = event->height;
                                 desktop->emit(window_resized_event,
                                               {{"width", event->width}, {"height", event->height}});
                             }
                             return FALSE;
                         }),
                         this);
        // On X11 a window minimised and brought back keeps its size and may not gain the focus, so neither of the
        // events above tells the page of it.
        g_signal_connect(window_, "window-state-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                             if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
                                 const bool minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                                 static_cast<GtkDesktop*>(self)->emit(window_state_changed_event,
                                                                      {{"minimized", minimized}});
                             }
                             return FALSE;
                         }),
                         this);
        auto on_focus = +[](GtkWidget*, GdkEventFocus* event, gpointer self) -> gboolean {
            static_cast<GtkDesktop*>(self)->emit(window_focus_changed_event, {{"focused", event->in != 0}});
            return FALSE;
        };
        g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
        g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);

        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(window_), overlay);
        main_view_ = create_main_view(definition);
        // A window hidden or minimised under the pointer never hears it leave, and would come back with the
        // control last under the pointer still drawn hovered: it is told the pointer left as the window goes.
        g_signal_connect(window_, "unmap-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             static_cast<GtkDesktop*>(self)->tell_view_pointer_left();
                             return FALSE;
                         }),
                         this);
        // The window manager places a window as it appears; that place is its, not the user's.
        g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                             auto* desktop = static_cast<GtkDesktop*>(self);
                             desktop->placements_.mapped(window_rectangle(desktop->window_),
                                                         !places_before_map(gtk_widget_get_display(widget)));
                             return FALSE;
                         }),
                         this);
        g_signal_connect(window_, "unmap-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             static_cast<GtkDesktop*>(self)->placements_.unmapped();
                             return FALSE;
                         }),
                         this);
        relay_side_buttons(main_view_,
                           [this](std::string_view event, const nlohmann::json& payload) { emit(event, payload); });
        gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(main_view_));
        // AI views live in this layer above the web UI; empty parts of it let input through to the page.
        layer_ = GTK_FIXED(gtk_fixed_new());
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(layer_));
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), GTK_WIDGET(layer_), TRUE);
        GtkDesktopParts parts{
            .window = window_,
            .main_view = main_view_,
            .view_layer = layer_,
            .emit = [this](std::string_view event, const nlohmann::json& payload) { emit(event, payload); },
            .application_id = options_.application_id,
            .icon_rgba = options_.icon_rgba,
            .icon_size = options_.icon_size,
            .page_answer_limit = options_.page_answer_limit,
            .engine_extensions = options_.engine_module_folder.string(),
            .program_moves_window =
                [this](const WindowRequest& request) {
                    placements_.program_asks(request, gtk_widget_get_mapped(GTK_WIDGET(window_))
                                                          ? std::optional<ScreenRect>(window_rectangle(window_))
                                                          : std::nullopt);
                },
            .user_moves_window = [this] { placements_.user_gesture(); },
        };
        window_control_ = create_main_window_control(parts);
        ai_views_ = create_ai_view_host(parts);
        webkit_web_view_load_uri(main_view_, own_page_uri().c_str());
        // The sites' page processes rank themselves as they start (the engine module does); the engine's network
        // processes, and any page process that started without the module, are ranked within a few seconds.
        ranking_timer_ = g_timeout_add_seconds(ENGINE_RANKING_INTERVAL_SECONDS, &GtkDesktop::on_ranking_due, this);
    }

    WebKitWebView* create_main_view(const WindowDefinition& definition) {
        // The web UI keeps nothing between runs, so its context stores nothing on disk.
        WebKitWebContext* context = webkit_web_context_new_ephemeral();
        // Set before the context starts its first process, which is the window page's.
        // Only the program's own folder is offered: the module runs beside the bridge to every native command.
        // Without it the window's page is ranked like a site's, which is worth a line, not a refusal to start.
        std::error_code missing;
        if (std::filesystem::is_directory(options_.engine_module_folder, missing)) {
            webkit_web_context_set_web_extensions_directory(context, options_.engine_module_folder.c_str());
        } else {
            std::cerr << "找不到界面进程的引擎模块：" << options_.engine_module_folder.string() << std::endl;
        }
        g_signal_connect(context, "user-message-received",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitUserMessage* message, gpointer self) -> gboolean {
                             static_cast<GtkDesktop*>(self)->on_shell_process_report(message);
                             return TRUE;
                         }),
                         this);
        webkit_web_context_register_uri_scheme(
            context, scheme,
            +[](WebKitURISchemeRequest* request, gpointer self) {
                static_cast<GtkDesktop*>(self)->serve(request);
            },
            this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // Defines window.__PELLORA_IPC__ in the main view only (ui/page-scripts/bridge.ts).
        const std::string bridge_script = bundled_script("bridge");
        WebKitUserScript* script = webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "pellora", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::pellora",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self) -> gboolean {
                             static_cast<GtkDesktop*>(self)->on_bridge_message(value, reply);
                             return TRUE;
                         }),
                         this);

        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                  content, nullptr));
        g_object_unref(context);
        g_object_unref(content);
        if (definition.transparent) {
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view, &clear);
        }
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // The web UI stays on its own origin and opens no windows.
        g_signal_connect(view, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer) -> gboolean {
                             if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                                 webkit_policy_decision_ignore(decision);
                                 return TRUE;
                             }
                             if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                                 auto* action = webkit_navigation_policy_decision_get_navigation_action(
                                     WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                                 const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                                 if (!is_own_origin(uri) && g_strcmp0(uri, "about:blank") != 0) {
                                     webkit_policy_decision_ignore(decision);
                                     return TRUE;
                                 }
                             }
                             return FALSE;
                         }),
                         nullptr);
        g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                             return nullptr;
                         }),
                         nullptr);
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                             static_cast<GtkDesktop*>(self)->on_shell_page_process_ended(reason);
                         }),
                         this);
        g_signal_connect(view, "notify::is-web-process-responsive",
                         G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                             static_cast<GtkDesktop*>(self)->on_shell_page_responsiveness_changed();
                         }),
                         this);
        limit_shell_context_menu(view);
        use_toplevel_input_method(view);
        return view;
    }

    void serve(WebKitURISchemeRequest* request) {
        if (!is_own_origin(webkit_uri_scheme_request_get_uri(request)) || !options_.serve) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // Unpacking an asset (the largest take long on a busy machine) must not hold up the main thread, which
        // also draws the window and answers every other request of the page; only the finished answer comes
        // back here.
        struct Job {
            std::function<SchemeResponse(std::string_view)> serve;
            std::string path;
            SchemeResponse response;
        };
        auto* job = new Job{options_.serve, webkit_uri_scheme_request_get_path(request), {}};
        GTask* task = g_task_new(
            nullptr, nullptr,
            +[](GObject*, GAsyncResult* result, gpointer data) {
                auto* asked = static_cast<WebKitURISchemeRequest*>(data);
                auto* served = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
                finish_request(asked, std::move(served->response));
                g_object_unref(asked);
            },
            g_object_ref(request));
        g_task_set_task_data(task, job, +[](gpointer data) { delete static_cast<Job*>(data); });
        g_task_run_in_thread(
            task, +[](GTask* running, gpointer, gpointer data, GCancellable*) {
                auto* work = static_cast<Job*>(data);
                work->response = work->serve(work->path);
                g_task_return_boolean(running, TRUE);
            });
        g_object_unref(task);
    }

    static void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
        auto* body = new std::string(std::move(response.bytes));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   +[](gpointer data) { delete static_cast<std::string*>(data); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_content_type(reply, response.mime_type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, reply);
        g_object_unref(reply);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    void on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
        webkit_script_message_reply_ref(reply);
        auto answer = [reply, context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))](
                          const Result<JsonReply>& result) {
            std::string text = reply_text(result);
            post_to_main([reply, context, text = std::move(text)] {
                JSCValue* reply_value = jsc_value_new_string(context, text.c_str());
                webkit_script_message_reply_return_value(reply, reply_value);
                g_object_unref(reply_value);
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        };
        // Only the web UI on our own origin may reach native code.
        if (main_view_ == nullptr || !is_own_origin(webkit_web_view_get_uri(main_view_))) {
            answer(Error{"拒绝访问"});
            return;
        }
        if (!jsc_value_is_string(value)) {
            answer(Error{invalid_bridge_message_text});
            return;
        }
        char* text = jsc_value_to_string(value);
        auto message = read_bridge_message(text ? std::string_view(text) : std::string_view());
        g_free(text);
        if (!message) {
            answer(std::move(message).take_error());
            return;
        }
        // Nothing thrown may leave a toolkit signal handler: it would end the program.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        BridgeReply answer_once = [answered, answer](const Result<JsonReply>& result) {
            if (!answered->exchange(true)) answer(result);
        };
        try {
            if (message->kind == BridgeMessage::Kind::Invoke) {
                const std::string& name = message->name;
                bool known = events_.command && events_.command(name, message->args, answer_once);
                if (!known) answer_once(Error{"Command " + name + " not found"});
            } else {
                answer_once(window_operation(message->name, message->args));
            }
        } catch (const std::exception& failure) {
            std::cerr << "原生调用失败：" << failure.what() << std::endl;
            answer_once(Error{invalid_bridge_message_text});
        } catch (...) {
            std::cerr << "原生调用失败：未知异常" << std::endl;
            answer_once(Error{invalid_bridge_message_text});
        }
    }

    void tell_view_pointer_left() {
        GtkWidget* view = GTK_WIDGET(main_view_);
        GdkWindow* surface = view ? gtk_widget_get_window(view) : nullptr;
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (surface == nullptr || pointer == nullptr) return;
        GdkEvent* leave = gdk_event_new(GDK_LEAVE_NOTIFY);
        leave->crossing.window = GDK_WINDOW(g_object_ref(surface));
        leave->crossing.send_event = TRUE;
        leave->crossing.time = GDK_CURRENT_TIME;
        leave->crossing.x = -1;
        leave->crossing.y = -1;
        leave->crossing.mode = GDK_CROSSING_NORMAL;
        leave->crossing.detail = GDK_NOTIFY_NONLINEAR;
        gdk_event_set_device(leave, pointer);
        gtk_widget_event(view, leave);
        gdk_event_free(leave);
    }

    Result<nlohmann::json> window_operation(const std::string& op, const nlohmann::json& args) {
        if (window_ == nullptr) return Error{main_window_unavailable_text};
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
        if (op == "isMinimized") {
            bool minimized = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
            return nlohmann::json(minimized);
        }
        if (op == "isPointerInside") {
            // The AI views lie over the page, so only the window itself knows whether the pointer left it.
            GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (surface == nullptr || pointer == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window_)))
                return nlohmann::json(false);
            int x = 0, y = 0;
            gdk_window_get_device_position(surface, pointer, &x, &y, nullptr);
            return nlohmann::json(x >= 0 && y >= 0 && x < gdk_window_get_width(surface) &&
                                  y < gdk_window_get_height(surface));
        }
        if (op == "startDragging" || op == "startResizeDragging") {
            GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (pointer == nullptr) return Error{"无法开始拖动"};
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            placements_.user_gesture();
            if (op == "startDragging") {
                gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
                return nlohmann::json(nullptr);
            }
            static const std::map<std::string, GdkWindowEdge> edges = {
                {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
                {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
                {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
                {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
            auto direction = args.find("direction");
            if (direction == args.end() || !direction->is_string()) return Error{invalid_direction_text};
            auto edge = edges.find(direction->get<std::string>());
            if (edge == edges.end()) return Error{invalid_direction_text};
            gtk_window_begin_resize_drag(window_, edge->second, 1, x, y, GDK_CURRENT_TIME);
            return nlohmann::json(nullptr);
        }
        return Error{"未知的窗口操作：" + op};
    }

    DesktopOptions options_;
    DesktopEvents events_;
    GApplication* application_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* main_view_ = nullptr;
    bool shut_down_ = false;
    GtkFixed* layer_ = nullptr;
    std::unique_ptr<MainWindowControl> window_control_;
    std::unique_ptr<AiViewHost> ai_views_;
    std::optional<int> exit_code_;
    // Posted work that outlives its desktop finds this gone: a call that came after the loop had ended runs in
    // whatever loop the process runs next (tests run several programs in turn).
    std::shared_ptr<void> alive_ = std::make_shared<int>(0);
    bool activated_once_ = false;
    bool exiting_ = false;
    guint settle_timer_ = 0;
    // Tells the user's moves and resizes of the window from the window manager's and the program's.
    UserPlacementWatch placements_;
    guint hang_timer_ = 0;
    PageProcessState shell_page_state_ = PageProcessState::Running;  // main thread
    guint ranking_timer_ = 0;
    // The engine's web processes of the window's page, and the one that shows it now (0: none).
    std::set<pid_t> shell_pages_;
    // The web processes met in earlier rounds of ranking: a new one has until the next round to report that it
    // is the window page's, since a value once raised cannot be lowered again.
    std::set<pid_t> seen_web_processes_;
    std::atomic<pid_t> shell_page_pid_{0};
    int last_width_ = 0;
    int last_height_ = 0;
};

}  // namespace

std::unique_ptr<Desktop> Desktop::create(DesktopOptions options, DesktopEvents events) {
    choose_engine_painting();
    return std::make_unique<GtkDesktop>(std::move(options), std::move(events));
}

}  // namespace pellora
