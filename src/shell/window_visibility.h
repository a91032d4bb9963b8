#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "config/settings_store.h"
#include "platform/app_handle.h"
#include "platform/result.h"

namespace pellora {

// Showing, hiding, minimising, maximising and pinning the main window, and its resize zones. Each fails with
// "主窗口不可用" when there is no window. Safe from any thread.
Status bring_window_to_front(AppHandle& app);
// True: the window is now shown in front; false: it was minimised.
// An edge-hidden window (as `settings` keep it) comes out at its edge.
Result<bool> toggle_main_window(AppHandle& app, SettingsStore& settings);
Status hide_main_window(AppHandle& app);
// What the desktop lets the program do with its window, for the page: {alwaysOnTop, globalShortcut, sideButtons,
// tray}.
Result<nlohmann::json> desktop_abilities(AppHandle& app);
// Hides the window to the tray where a notification area shows its icon, else minimises it.
Status hide_to_tray_or_minimize(AppHandle& app);
Status minimize_main_window(AppHandle& app);
Result<bool> toggle_maximized(AppHandle& app);
Result<bool> is_main_window_maximized(AppHandle& app);
// Pinning is kept in `settings`.
Result<bool> apply_always_on_top(AppHandle& app, SettingsStore& settings, bool enabled);
Result<bool> invert_always_on_top(AppHandle& app, SettingsStore& settings);
Status show_or_hide_window(AppHandle& app);

// The gesture that turns a press in a zone on the main window's borders into a resize.
Status install_resize_gesture(AppHandle& app);

}  // namespace pellora
