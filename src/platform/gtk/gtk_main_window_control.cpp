#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/gtk/gtk_desktop_parts.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/portal_global_shortcut.h"
#include "platform/gtk/x11_global_shortcut.h"
#include "platform/main_thread.h"

// Xlib comes last and its status macro goes at once: it would hide our own `Status` in the headers above.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status
// clang-format on

namespace pellora {
namespace {

constexpr const char* no_shortcut_text = "当前桌面不支持全局快捷键";

// A Wayland session keeps keys from X11 programs unless one of their windows has the focus, whichever toolkit
// backend the program uses: its global shortcut goes through the desktop's portal.
bool in_wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display != nullptr && *display != '\0') || g_strcmp0(type, "wayland") == 0;
}

GdkWindowEdge edge_for(ResizeZone zone) {
    switch (zone) {
        case ResizeZone::Left: return GDK_WINDOW_EDGE_WEST;
        case ResizeZone::Right: return GDK_WINDOW_EDGE_EAST;
        case ResizeZone::Top: return GDK_WINDOW_EDGE_NORTH;
        case ResizeZone::Bottom: return GDK_WINDOW_EDGE_SOUTH;
        case ResizeZone::BottomLeft: return GDK_WINDOW_EDGE_SOUTH_WEST;
        case ResizeZone::BottomRight: return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

class GtkMainWindowControl final : public MainWindowControl {
    template <class Work>
    static auto on_main(Work&& work) {
        return run_on_main(std::forward<Work>(work));
    }

public:
    explicit GtkMainWindowControl(const GtkDesktopParts& parts) : parts_(parts) {
        is_x11_ = GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget()));
        if (in_wayland_session())
            portal_ = std::make_shared<PortalGlobalShortcut>();
        else
            shortcut_ = std::make_unique<X11GlobalShortcut>(gtk_widget_get_display(widget()));
        g_signal_connect(parts_.window, "window-state-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                             static_cast<GtkMainWindowControl*>(self)->on_window_state(event);
                             return FALSE;
                         }),
                         this);
        g_signal_connect(parts_.window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             static_cast<GtkMainWindowControl*>(self)->on_mapped();
                             return FALSE;
                         }),
                         this);
    }

    ~GtkMainWindowControl() override {
        g_signal_handlers_disconnect_by_data(parts_.window, this);
        if (resize_gesture_) g_object_unref(resize_gesture_);
        tray_.reset();
        shortcut_.reset();
        // A binding still waiting for the desktop ends with the program; it holds its own share of the client.
        if (portal_) portal_->cancel();
        portal_.reset();
    }

    Result<std::vector<MonitorRect>> monitors() override {
        return on_main([&]() -> Result<std::vector<MonitorRect>> {
            GdkDisplay* display = gtk_widget_get_display(widget());
            std::vector<MonitorRect> list;
            list.reserve(static_cast<std::size_t>(gdk_display_get_n_monitors(display)));
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                list.push_back(monitor_rect(gdk_display_get_monitor(display, i)));
            return list;
        });
    }

    Result<std::optional<MonitorRect>> current_monitor() override {
        return on_main([&]() -> Result<std::optional<MonitorRect>> {
            GdkWindow* surface = gtk_widget_get_window(widget());
            if (surface == nullptr) return std::optional<MonitorRect>{};
            GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget()), surface);
            if (monitor == nullptr) return std::optional<MonitorRect>{};
            return std::optional<MonitorRect>(monitor_rect(monitor));
        });
    }

    Result<WindowFrame> outer_frame() override {
        return on_main([&]() -> Result<WindowFrame> { return frame(); });
    }

    bool knows_place() override { return is_x11_; }

    Status set_outer_size(std::uint32_t width, std::uint32_t height) override {
        return on_main([&]() -> Status {
            const int scale = scale_factor();
            ScreenRect size{};
            size.width = static_cast<int>(clamp_to_x_size(std::int64_t{width} / scale));
            size.height = static_cast<int>(clamp_to_x_size(std::int64_t{height} / scale));
            tell_program_asks(WindowRequest{.place = std::nullopt, .size = size});
            gtk_window_resize(parts_.window, size.width, size.height);
            return {};
        });
    }

    Status set_outer_position(std::int32_t x, std::int32_t y) override {
        return on_main([&]() -> Status {
            const int scale = scale_factor();
            const int logical_x = clamp_to_x_position(std::int64_t{x} / scale);
            const int logical_y = clamp_to_x_position(std::int64_t{y} / scale);
            move_window(logical_x, logical_y);
            // Window managers place a window anew when it is mapped; the position asked for before that is
            // applied once more afterwards.
            if (!gtk_widget_get_mapped(widget())) pending_position_ = std::pair{logical_x, logical_y};
            return {};
        });
    }

    Result<bool> is_visible() override {
        return on_main([&]() -> Result<bool> { return gtk_widget_get_visible(widget()) != FALSE; });
    }

    // The states are kept as the main loop learns them, so a question about them needs no turn of that loop: the
    // page asks whether the window is maximised after every resize.
    Result<bool> is_minimized() override { return minimized_.load(); }

    Result<bool> is_maximized() override { return maximized_.load(); }

    Result<bool> is_always_on_top() override { return above_.load(); }

    Result<bool> is_in_foreground() override {
        return on_main([&]() -> Result<bool> {
            GdkWindow* surface = gtk_widget_get_window(widget());
            GdkDisplay* display = gtk_widget_get_display(widget());
            if (surface == nullptr || !GDK_IS_X11_DISPLAY(display) || !gtk_widget_get_visible(widget())) return false;
            // While a key grab is active the server moves the keyboard focus away from us, so ask the window
            // manager which window it holds active instead of asking GTK.
            Display* x = GDK_DISPLAY_XDISPLAY(display);
            Atom active = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
            Atom type = None;
            int format = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* data = nullptr;
            gdk_x11_display_error_trap_push(display);
            int status = XGetWindowProperty(x, DefaultRootWindow(x), active, 0, 1, False, XA_WINDOW, &type, &format,
                                            &count, &remaining, &data);
            gdk_x11_display_error_trap_pop_ignored(display);
            bool front = false;
            if (status == Success && data != nullptr && type == XA_WINDOW && format == 32 && count == 1)
                front = *reinterpret_cast<Window*>(data) == GDK_WINDOW_XID(surface);
            if (data) XFree(data);
            return front;
        });
    }

    Status show() override {
        return on_main([&]() -> Status {
            gtk_widget_show(widget());
            return {};
        });
    }

    Status hide() override {
        return on_main([&]() -> Status {
            gtk_widget_hide(widget());
            return {};
        });
    }

    Status minimize() override {
        return on_main([&]() -> Status {
            minimized_ = true;
            // A window manager that keeps no minimised windows (some Wayland compositors' X11 ones) would leave the
            // window standing: it is hidden instead, and comes back the same ways.
            if (!wm_supports("_NET_WM_STATE_HIDDEN")) {
                gtk_widget_hide(widget());
                return {};
            }
            gtk_window_iconify(parts_.window);
            return {};
        });
    }

    Status unminimize() override {
        return on_main([&]() -> Status {
            const bool was_minimized = minimized_.exchange(false);
            if (was_minimized && !gtk_widget_get_visible(widget())) {
                gtk_widget_show(widget());
            } else if (was_minimized && !GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget()))) {
                // A Wayland compositor lets no program bring its minimised window back, and says nothing when the
                // user does: the window is shown afresh instead.
                gtk_widget_hide(widget());
                gtk_widget_show(widget());
            }
            gtk_window_deiconify(parts_.window);
            return {};
        });
    }

    Status maximize() override {
        return on_main([&]() -> Status {
            maximized_ = true;
            gtk_window_maximize(parts_.window);
            return {};
        });
    }

    Status unmaximize() override {
        return on_main([&]() -> Status {
            maximized_ = false;
            gtk_window_unmaximize(parts_.window);
            return {};
        });
    }

    Result<bool> set_always_on_top(bool enabled) override {
        return on_main([&]() -> Result<bool> {
            if (!keeps_above()) {
                above_ = false;
                return false;
            }
            above_ = enabled;
            gtk_window_set_keep_above(parts_.window, enabled);
            return enabled;
        });
    }

    DesktopAbilities abilities() override {
        auto known = on_main([&]() -> Result<DesktopAbilities> {
            const bool x11 = GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget()));
            return DesktopAbilities{.always_on_top = keeps_above(),
                                    .global_shortcut = x11 && !portal_,
                                    .side_buttons = x11 && !portal_,
                                    .tray = tray_ && tray_->shown()};
        });
        // A program that is ending offers nothing.
        DesktopAbilities abilities = known ? known.value() : DesktopAbilities{};
        if (portal_ && known) abilities.global_shortcut = portal_->available();
        return abilities;
    }

    Status focus() override {
        return on_main([&]() -> Status {
            GdkWindow* surface = gtk_widget_get_window(widget());
            if (surface && GDK_IS_X11_WINDOW(surface))
                gtk_window_present_with_time(parts_.window, gdk_x11_get_server_time(surface));
            else
                gtk_window_present(parts_.window);
            return {};
        });
    }

    Status raise_to_front() override {
        return on_main([&]() -> Status {
            GdkWindow* surface = gtk_widget_get_window(widget());
            if (surface == nullptr) return Error{"窗口尚未创建"};
            gdk_window_raise(surface);
            const guint32 time = GDK_IS_X11_WINDOW(surface) ? gdk_x11_get_server_time(surface) : GDK_CURRENT_TIME;
            gdk_window_focus(surface, time);
            return {};
        });
    }

    Status install_resize_gesture(ResizeZoneRule zone_at) override {
        return on_main([&]() -> Status {
            zone_at_ = std::move(zone_at);
            if (resize_gesture_ != nullptr) return {};
            // A capture-phase gesture on the toplevel sees every press before the web UI or an AI view does,
            // so views added later need no installation of their own.
            resize_gesture_ = gtk_gesture_multi_press_new(widget());
            gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(resize_gesture_), GDK_BUTTON_PRIMARY);
            gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(resize_gesture_), GTK_PHASE_CAPTURE);
            g_signal_connect(resize_gesture_, "pressed",
                             G_CALLBACK(+[](GtkGestureMultiPress* gesture, gint, gdouble, gdouble, gpointer self) {
                                 static_cast<GtkMainWindowControl*>(self)->on_press(GTK_GESTURE(gesture));
                             }),
                             this);
            return {};
        });
    }

    void set_shortcut_handlers(std::function<void(ShortcutState)> on_chord,
                               std::function<void()> on_mouse_button) override {
        if (portal_) {
            portal_->set_handlers([on_chord = std::move(on_chord)](ShortcutState state) {
                post_to_main([on_chord, state] { on_chord(state); });
            });
            return;
        }
        on_main([&] {
            // Handlers run as their own main-loop tasks, never inside the X event filter.
            shortcut_->set_handlers(
                [on_chord = std::move(on_chord)](ShortcutState state) {
                    post_to_main([on_chord, state] { on_chord(state); });
                },
                [on_mouse_button = std::move(on_mouse_button)] { post_to_main(on_mouse_button); });
        });
    }

    Status register_key_chord(const KeyChord& chord) override {
        if (!portal_) return on_main([&]() -> Status { return shortcut_->register_chord(chord); });
        if (!on_main_thread()) return portal_->register_chord(chord);
        // The start restores the stored chord on the main thread, which must not wait for the portal: the
        // binding goes on beside it, and a desktop that refuses it leaves the shortcut unset as before.
        std::thread([portal = portal_, chord] { (void)portal->register_chord(chord); }).detach();
        return {};
    }

    Status unregister_key_chords() override {
        if (!portal_) return on_main([&]() -> Status { return shortcut_->unregister_chords(); });
        if (on_main_thread()) return {};
        return portal_->unregister_chords();
    }

    Status set_mouse_shortcut_button(std::uint8_t button) override {
        // No Wayland interface lends a program the side buttons outside its own windows.
        // The start restores a stored button on the main thread and says nothing of a desktop that lacks them.
        if (portal_) return button == 0 || on_main_thread() ? Status{} : Status{Error{no_shortcut_text}};
        return on_main([&]() -> Status { return shortcut_->set_mouse_button(button); });
    }

    std::uint8_t mouse_shortcut_button() override { return portal_ ? 0 : shortcut_->mouse_button(); }

    Status build_tray(std::vector<TrayItem> items, std::function<void(std::string_view id)> on_item) override {
        return on_main([&]() -> Status {
            auto tray =
                GtkTray::create(parts_.application_id, parts_.icon_rgba, parts_.icon_size, items, std::move(on_item));
            RETURN_IF_ERROR(tray);
            tray_ = std::move(tray).value();
            return {};
        });
    }

    Status activate_tray_item(std::string_view id) override {
        return on_main([&]() -> Status {
            if (!tray_) return Error{"托盘图标不可用"};
            return tray_->activate(id);
        });
    }

private:
    GtkWidget* widget() const { return GTK_WIDGET(parts_.window); }

    // Whether the window manager keeps a window above the others when asked. Main thread.
    bool keeps_above() const { return wm_supports("_NET_WM_STATE_ABOVE"); }

    // Whether the display's window manager is an X11 one that names `hint` among those it supports. Main thread.
    bool wm_supports(const char* hint) const {
        GdkScreen* screen = gtk_widget_get_screen(widget());
        return GDK_IS_X11_SCREEN(screen) && gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern(hint, FALSE));
    }
    int scale_factor() const { return std::max(1, gtk_widget_get_scale_factor(widget())); }

    static MonitorRect monitor_rect(GdkMonitor* monitor) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const std::int64_t scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        MonitorRect rect;
        if (const char* model = gdk_monitor_get_model(monitor)) rect.name = model;
        rect.x = static_cast<std::int32_t>(area.x * scale);
        rect.y = static_cast<std::int32_t>(area.y * scale);
        rect.width = static_cast<std::uint32_t>(std::max<std::int64_t>(0, area.width * scale));
        rect.height = static_cast<std::uint32_t>(std::max<std::int64_t>(0, area.height * scale));
        return rect;
    }

    // The window's own rectangle: its size is what a resize sets and what a start restores, so a frame or shadow
    // margin the window manager adds never grows the window from one start to the next.
    WindowFrame frame() {
        const std::int64_t scale = scale_factor();
        const ScreenRect area = window_rectangle(parts_.window);
        return WindowFrame{static_cast<std::int32_t>(area.x * scale), static_cast<std::int32_t>(area.y * scale),
                           static_cast<std::uint32_t>(std::max<std::int64_t>(0, area.width * scale)),
                           static_cast<std::uint32_t>(std::max<std::int64_t>(0, area.height * scale))};
    }

    void on_window_state(GdkEventWindowState* event) {
        if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
            minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
            maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        if (event->changed_mask & GDK_WINDOW_STATE_ABOVE)
            above_ = (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
    }

    void tell_program_asks(const WindowRequest& request) {
        if (parts_.program_moves_window) parts_.program_moves_window(request);
    }

    void tell_user_moves() {
        if (parts_.user_moves_window) parts_.user_moves_window();
    }

    // Places the window's own top-left corner at (x, y): the window manager places its frame, which may reach
    // beyond the window.
    void move_window(int x, int y) {
        ScreenRect place{};
        place.x = x;
        place.y = y;
        tell_program_asks(WindowRequest{.place = place, .size = std::nullopt});
        int frame_x = 0, frame_y = 0;
        GdkWindow* surface = gtk_widget_get_window(widget());
        if (surface != nullptr && gtk_widget_get_mapped(widget())) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(surface, &frame);
            const ScreenRect own = window_rectangle(parts_.window);
            frame_x = own.x - frame.x;
            frame_y = own.y - frame.y;
        }
        gtk_window_move(parts_.window, x - frame_x, y - frame_y);
    }

    void on_mapped() {
        if (!pending_position_) return;
        auto [x, y] = *pending_position_;
        pending_position_.reset();
        move_window(x, y);
    }

    void on_press(GtkGesture* gesture) {
        GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
        const GdkEvent* event = gtk_gesture_get_last_event(gesture, sequence);
        double root_x = 0, root_y = 0;
        if (maximized_ || !zone_at_ || event == nullptr || !gdk_event_get_root_coords(event, &root_x, &root_y)) {
            gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_DENIED);
            return;
        }
        const WindowFrame outer = frame();
        const std::int64_t scale = scale_factor();
        auto zone = zone_at_(outer, static_cast<std::int64_t>(std::floor(root_x * static_cast<double>(scale))),
                             static_cast<std::int64_t>(std::floor(root_y * static_cast<double>(scale))));
        if (!zone) {
            gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_DENIED);
            return;
        }
        // Claiming keeps the press from the page below; the window manager then carries out the resize.
        gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_CLAIMED);
        tell_user_moves();
        gtk_window_begin_resize_drag(parts_.window, edge_for(*zone), GDK_BUTTON_PRIMARY, static_cast<int>(root_x),
                                     static_cast<int>(root_y), gdk_event_get_time(event));
    }

    GtkDesktopParts parts_;
    std::unique_ptr<X11GlobalShortcut> shortcut_;   // X11 sessions
    std::shared_ptr<PortalGlobalShortcut> portal_;  // Wayland sessions
    bool is_x11_ = false;
    std::unique_ptr<GtkTray> tray_;
    GtkGesture* resize_gesture_ = nullptr;
    ResizeZoneRule zone_at_;  // main thread
    std::optional<std::pair<int, int>> pending_position_;
    // The last state asked for or reported by the window manager; the manager answers requests asynchronously.
    // Written on the main thread, read from any.
    std::atomic<bool> minimized_ = false;
    std::atomic<bool> maximized_ = false;
    std::atomic<bool> above_ = false;
};

}  // namespace

ScreenRect window_rectangle(GtkWindow* window) {
    ScreenRect rect{};
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
        gdk_window_get_origin(surface, &rect.x, &rect.y);
        rect.width = gdk_window_get_width(surface);
        rect.height = gdk_window_get_height(surface);
    } else {
        gtk_window_get_position(window, &rect.x, &rect.y);
        gtk_window_get_size(window, &rect.width, &rect.height);
    }
    return rect;
}

bool places_before_map(GdkDisplay* display) { return GDK_IS_X11_DISPLAY(display); }

bool is_x11_display(GdkDisplay* display) { return GDK_IS_X11_DISPLAY(display); }

std::unique_ptr<MainWindowControl> create_main_window_control(const GtkDesktopParts& parts) {
    return std::make_unique<GtkMainWindowControl>(parts);
}

}  // namespace pellora
