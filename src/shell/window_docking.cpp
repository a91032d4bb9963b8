#include "shell/window_docking.h"

#include <chrono>
#include <thread>

#include "config/settings_store.h"
#include "platform/main_window_control.h"
#include "shell/main_window_access.h"
#include "shell/window_placement.h"

namespace pellora {

Status restore_main_window(AppHandle& app, const SettingsStore& settings) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    const AppConfig config = settings.load();
    auto monitors = control.value()->monitors();
    RETURN_IF_ERROR(monitors);
    const RestoredPlacement placement = compute_window_placement(config.window, monitors.value());
    RETURN_IF_ERROR(control.value()->set_outer_size(placement.width, placement.height));
    RETURN_IF_ERROR(control.value()->set_outer_position(placement.x, placement.y));
    return discard_value(control.value()->set_always_on_top(placement.pinned));
}

namespace {

constexpr const char* immovable_window_text = "当前桌面不允许程序移动窗口";

// Whether the window leaves `from` within a few seconds: the window manager moves it asynchronously, and may keep
// part of it on screen, so any move counts. Waits; never on the main thread.
bool moves_away(MainWindowControl& control, const WindowFrame& from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        auto now = control.outer_frame();
        if (!now) return false;
        if (now->x != from.x || now->y != from.y) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

Status dock_to_edge(AppHandle& app, SettingsStore& settings, bool right, bool hidden) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    if (!control.value()->knows_place()) return Error{immovable_window_text};
    auto frame = control.value()->outer_frame();
    RETURN_IF_ERROR(frame);
    auto monitor = control.value()->current_monitor();
    RETURN_IF_ERROR(monitor);
    if (!monitor.value()) return Error{no_monitor_text};
    const DockPosition position =
        compute_dock_position(*monitor.value(), frame->width, frame->height, right, hidden);
    RETURN_IF_ERROR(control.value()->set_outer_position(position.x, position.y));
    // A window manager that moves no window on a program's request (some Wayland compositors' X11 ones) leaves
    // the window where it stood: that dock did not happen and is not stored.
    if (frame->x != position.x || frame->y != position.y) {
        if (!moves_away(*control.value(), frame.value())) return Error{immovable_window_text};
    }
    return discard_value(store_docked_window(
        settings, WindowPlacement{position.x, position.y, frame->width, frame->height, monitor.value()->name},
        right ? DockEdge::Right : DockEdge::Left, hidden));
}

Status save_window_state_snapshot(AppHandle& app, SettingsStore& settings) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    auto maximized = control.value()->is_maximized();
    RETURN_IF_ERROR(maximized);
    auto pinned = control.value()->is_always_on_top();
    RETURN_IF_ERROR(pinned);
    // The geometry of a maximised window is the monitor's, not the user's: it is never stored.
    if (maximized.value()) return discard_value(store_window_pinned(settings, pinned.value()));
    auto frame = control.value()->outer_frame();
    RETURN_IF_ERROR(frame);
    auto monitor = control.value()->current_monitor();
    RETURN_IF_ERROR(monitor);
    std::optional<std::string> monitor_name = monitor.value() ? monitor.value()->name : std::nullopt;
    WindowPlacement placement{frame->x, frame->y, frame->width, frame->height, std::move(monitor_name)};
    // Where the window's place is unknown, the stored one stays: its size alone is the window's.
    if (!control.value()->knows_place())
        return discard_value(store_window_size(settings, frame->width, frame->height, pinned.value()));
    return discard_value(store_window_snapshot(settings, placement, pinned.value()));
}

Status save_shown_window_state(AppHandle& app, SettingsStore& settings) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    auto visible = control.value()->is_visible();
    RETURN_IF_ERROR(visible);
    auto minimized = control.value()->is_minimized();
    RETURN_IF_ERROR(minimized);
    if (!visible.value() || minimized.value()) return {};
    return save_window_state_snapshot(app, settings);
}

}  // namespace pellora
