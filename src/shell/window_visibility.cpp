#include "shell/window_visibility.h"

#include "config/settings_store.h"
#include "platform/main_window_control.h"
#include "shell/main_window_access.h"
#include "shell/resize_zones.h"
#include "shell/window_docking.h"
#include "shell/window_placement.h"

namespace pellora {

Status bring_window_to_front(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    if (Status shown = control.value()->show(); !shown) return shown;
    if (Status restored = control.value()->unminimize(); !restored) return restored;
    Status focused = control.value()->focus();
    Status raised = control.value()->raise_to_front();
    if (focused.ok() || raised.ok()) return {};
    return focused;
}

Result<bool> toggle_main_window(AppHandle& app, SettingsStore& settings) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    const AppConfig config = settings.load();
    auto visible = control.value()->is_visible();
    if (!visible) return std::move(visible).take_error();
    auto minimized = control.value()->is_minimized();
    if (!minimized) return std::move(minimized).take_error();
    auto foreground = control.value()->is_in_foreground();
    if (!foreground) return std::move(foreground).take_error();

    if (config.window.edge_hidden) {
        if (Status docked = dock_to_edge(app, settings, is_right_edge(config.window.edge), false); !docked)
            return std::move(docked).take_error();
        if (Status front = bring_window_to_front(app); !front) return std::move(front).take_error();
        return true;
    }
    if (minimized.value() || !visible.value() || !foreground.value()) {
        if (Status front = bring_window_to_front(app); !front) return std::move(front).take_error();
        return true;
    }
    if (Status hidden = control.value()->minimize(); !hidden) return std::move(hidden).take_error();
    return false;
}

Status hide_main_window(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    return control.value()->hide();
}

Status minimize_main_window(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    return control.value()->minimize();
}

Result<bool> toggle_maximized(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    auto maximized = control.value()->is_maximized();
    if (!maximized) return std::move(maximized).take_error();
    if (maximized.value()) {
        if (Status restored = control.value()->unmaximize(); !restored) return std::move(restored).take_error();
        return false;
    }
    if (Status grown = control.value()->maximize(); !grown) return std::move(grown).take_error();
    return true;
}

Result<bool> is_main_window_maximized(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    return control.value()->is_maximized();
}

Result<bool> apply_always_on_top(AppHandle& app, SettingsStore& settings, bool enabled) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    if (Status set = control.value()->set_always_on_top(enabled); !set) return std::move(set).take_error();
    if (Status stored = discard_value(store_window_pinned(settings, enabled)); !stored)
        return std::move(stored).take_error();
    return enabled;
}

Result<bool> invert_always_on_top(AppHandle& app, SettingsStore& settings) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    auto pinned = control.value()->is_always_on_top();
    if (!pinned) return std::move(pinned).take_error();
    return apply_always_on_top(app, settings, !pinned.value());
}

Status show_or_hide_window(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    auto visible = control.value()->is_visible();
    if (!visible) return std::move(visible).take_error();
    auto minimized = control.value()->is_minimized();
    if (!minimized) return std::move(minimized).take_error();
    if (visible.value() && !minimized.value()) return control.value()->hide();
    if (Status shown = control.value()->show(); !shown) return shown;
    if (Status restored = control.value()->unminimize(); !restored) return restored;
    return control.value()->focus();
}

Status install_resize_gesture(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    return control.value()->install_resize_gesture(resize_hit_test);
}

}  // namespace pellora
