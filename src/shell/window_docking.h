#pragma once

#include <string_view>

#include "config/settings_store.h"
#include "platform/app_handle.h"
#include "platform/result.h"

namespace pellora {

// Placing the main window at start-up, docking it at a screen edge and keeping its place in `settings`.
// Each fails with "主窗口不可用" when there is no window. Safe from any thread.
Status restore_main_window(AppHandle& app, const SettingsStore& settings);
Status dock_to_edge(AppHandle& app, SettingsStore& settings, bool right, bool hidden);
Status save_window_state_snapshot(AppHandle& app, SettingsStore& settings);
// The same for a window the user sees; a hidden or minimised one was saved as it went and is left alone.
Status save_shown_window_state(AppHandle& app, SettingsStore& settings);

}  // namespace pellora
