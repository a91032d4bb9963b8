#include "shell/window_docking.h"

#include "config/settings_store.h"
#include "platform/main_window_control.h"
#include "shell/main_window_access.h"
#include "shell/window_placement.h"

namespace pellora {

Status restore_main_window(AppHandle& app, const SettingsStore& settings) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    const AppConfig config = settings.load();
    auto monitors = control.value()->monitors();
    if (!monitors) return std::move(monitors).take_error();
    const RestoredPlacement placement = compute_window_placement(config.window, monitors.value());
    if (Status sized = control.value()->set_outer_size(placement.width, placement.height); !sized) return sized;
    if (Status moved = control.value()->set_outer_position(placement.x, placement.y); !moved) return moved;
    return control.value()->set_always_on_top(placement.pinned);
}

Status dock_to_edge(AppHandle& app, SettingsStore& settings, bool right, bool hidden) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    auto frame = control.value()->outer_frame();
    if (!frame) return std::move(frame).take_error();
    auto monitor = control.value()->current_monitor();
    if (!monitor) return std::move(monitor).take_error();
    if (!monitor.value()) return Error{no_monitor_text};
    const DockPosition position =
        compute_dock_position(*monitor.value(), frame->width, frame->height, right, hidden);
    if (Status moved = control.value()->set_outer_position(position.x, position.y); !moved) return moved;
    return discard_value(store_docked_window(
        settings, WindowPlacement{position.x, position.y, frame->width, frame->height, monitor.value()->name},
        right ? DockEdge::Right : DockEdge::Left, hidden));
}

Status save_window_state_snapshot(AppHandle& app, SettingsStore& settings) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    auto maximized = control.value()->is_maximized();
    if (!maximized) return std::move(maximized).take_error();
    auto pinned = control.value()->is_always_on_top();
    if (!pinned) return std::move(pinned).take_error();
    // The geometry of a maximised window is the monitor's, not the user's: it is never stored.
    if (maximized.value()) return discard_value(store_window_pinned(settings, pinned.value()));
    auto frame = control.value()->outer_frame();
    if (!frame) return std::move(frame).take_error();
    auto monitor = control.value()->current_monitor();
    if (!monitor) return std::move(monitor).take_error();
    std::optional<std::string> monitor_name = monitor.value() ? monitor.value()->name : std::nullopt;
    return discard_value(store_window_snapshot(
        settings, WindowPlacement{frame->x, frame->y, frame->width, frame->height, std::move(monitor_name)},
        pinned.value()));
}

Status save_shown_window_state(AppHandle& app, SettingsStore& settings) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    auto visible = control.value()->is_visible();
    if (!visible) return std::move(visible).take_error();
    auto minimized = control.value()->is_minimized();
    if (!minimized) return std::move(minimized).take_error();
    if (!visible.value() || minimized.value()) return {};
    return save_window_state_snapshot(app, settings);
}

}  // namespace pellora
