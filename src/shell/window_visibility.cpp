/*
 * Shows, hides, minimises, maximises and pins the main window through the control that main_window
 * returns, and fails early when that control is unavailable. Toggles read the window's current
 * state first and choose one action from it. The pinned state and edge docks are also written to
 * the settings store.
 */
#include "shell/window_visibility.h"

#include "config/settings_store.h"
#include "platform/main_window_control.h"
#include "shell/main_window_access.h"
#include "shell/resize_zones.h"
#include "shell/window_docking.h"
#include "shell/window_placement.h"

namespace pellora {

// show and unminimize must succeed. focus and raise are each best effort: the call succeeds if
// either works, and it reports the focus error only when both fail.
Status bring_window_to_front(AppHandle& app) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    RETURN_IF_ERROR(control.value()->show());
    RETURN_IF_ERROR(control.value()->unminimize());
    Status focused = control.value()->focus();
    Status raised = control.value()->raise_to_front();
    if (focused.ok() || raised.ok()) return {};
    return focused;
}

Result<bool> toggle_main_window(AppHandle& app, SettingsStore& settings) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    const AppConfig config = settings.load();
    auto visible = control.value()->is_visible();
    RETURN_IF_ERROR(visible);
    auto minimized = control.value()->is_minimized();
    RETURN_IF_ERROR(minimized);
    auto foreground = control.value()->is_in_foreground();
    RETURN_IF_ERROR(foreground);

    if (config.window.edge_hidden) {
        // An edge-hidden window is docked back out at its stored edge before it comes to front.
        // dock_to_edge is given hidden false for that dock.
        RETURN_IF_ERROR(dock_to_edge(app, settings, is_right_edge(config.window.edge), false));
        RETURN_IF_ERROR(bring_window_to_front(app));
        return true;
    }
    // A minimised, hidden or background window is brought forward, returning true. Only a visible
    // foreground window is minimised, returning false.
    if (minimized.value() || !visible.value() || !foreground.value()) {
        RETURN_IF_ERROR(bring_window_to_front(app));
        return true;
    }
    RETURN_IF_ERROR(control.value()->minimize());
    return false;
}

Status hide_main_window(AppHandle& app) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    return control.value()->hide();
}

Result<nlohmann::json> desktop_abilities(AppHandle& app) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    const DesktopAbilities abilities = control.value()->abilities();
    // Reports the control's abilities as a JSON object with camelCase keys.
    return nlohmann::json{{"alwaysOnTop", abilities.always_on_top},
                          {"globalShortcut", abilities.global_shortcut},
                          {"sideButtons", abilities.side_buttons},
                          {"tray", abilities.tray}};
}

Status hide_to_tray_or_minimize(AppHandle& app) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    // A window hidden where no tray shows an icon could only come back through a second start: it is minimised.
    if (!control.value()->abilities().tray) return control.value()->minimize();
    return control.value()->hide();
}

Status minimize_main_window(AppHandle& app) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    return control.value()->minimize();
}

// Returns the new state: true after maximising, false after restoring.
Result<bool> toggle_maximized(AppHandle& app) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    auto maximized = control.value()->is_maximized();
    RETURN_IF_ERROR(maximized);
    if (maximized.value()) {
        RETURN_IF_ERROR(control.value()->unmaximize());
        return false;
    }
    RETURN_IF_ERROR(control.value()->maximize());
    return true;
}

Result<bool> is_main_window_maximized(AppHandle& app) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    return control.value()->is_maximized();
}

Result<bool> apply_always_on_top(AppHandle& app, SettingsStore& settings, bool enabled) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    // What the window manager does is stored, not what was asked: one without the state keeps nothing above.
    auto kept = control.value()->set_always_on_top(enabled);
    RETURN_IF_ERROR(kept);
    RETURN_IF_ERROR(discard_value(store_window_pinned(settings, kept.value())));
    return kept.value();
}

Result<bool> invert_always_on_top(AppHandle& app, SettingsStore& settings) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    // The current pin is read from the window, not from the settings, so the inversion follows
    // what the window manager holds.
    auto pinned = control.value()->is_always_on_top();
    RETURN_IF_ERROR(pinned);
    return apply_always_on_top(app, settings, !pinned.value());
}

Status show_or_hide_window(AppHandle& app) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    auto visible = control.value()->is_visible();
    RETURN_IF_ERROR(visible);
    auto minimized = control.value()->is_minimized();
    RETURN_IF_ERROR(minimized);
    // Unlike toggle_main_window, this hides a visible window even when it is in the background,
    // and showing focuses it without raising it.
    if (visible.value() && !minimized.value()) return control.value()->hide();
    RETURN_IF_ERROR(control.value()->show());
    RETURN_IF_ERROR(control.value()->unminimize());
    return control.value()->focus();
}

Status install_resize_gesture(AppHandle& app) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    return control.value()->install_resize_gesture(resize_hit_test);
}

}  // namespace pellora
