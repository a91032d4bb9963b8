#pragma once

#include <string_view>

#include "commands/command_context.h"
#include "platform/app_handle.h"
#include "platform/result.h"

// The routines of the main window's shell: placement at start-up, edge docking, snapshots, the toggle of the
// global shortcut, the window commands' routines, the global shortcut and the tray. Each looks the window up
// first and fails with "主窗口不可用" when there is none. Safe from any thread.
namespace pellora {

Status restore_main_window(AppHandle& app);
Status dock_to_edge(AppHandle& app, bool right, bool hidden);
Status save_window_state_snapshot(AppHandle& app);
// True: the window is now shown in front; false: it was minimised.
Result<bool> toggle_main_window(AppHandle& app);
Status bring_window_to_front(AppHandle& app);

Status hide_main_window(AppHandle& app);
Status minimize_main_window(AppHandle& app);
Result<bool> toggle_maximized(AppHandle& app);
Result<bool> is_main_window_maximized(AppHandle& app);
Result<bool> apply_always_on_top(AppHandle& app, bool enabled);
Result<bool> invert_always_on_top(AppHandle& app);
Status show_or_hide_window(AppHandle& app);

// Resize zones on the main window's borders.
Status install_resize_hit_test(AppHandle& app);

// Gives the global-shortcut service its handlers (the chord with its press guard, the side button), then
// registers the saved shortcut. The stored setting is never changed here.
Status restore_global_shortcut(AppHandle& app);

// The tray icon with "显示/隐藏" (show_hide) and "退出" (quit).
Status build_tray(AppHandle& app);
void on_tray_menu_event(AppHandle& app, std::string_view id);

// Changing the shortcut: the live registration first, the stored setting only after it worked. Calls are
// serialised as a whole, so the stored shortcut always matches the registered one.
Status register_shortcut(AppHandle& app, std::string_view shortcut);
Status clear_shortcut(AppHandle& app);

}  // namespace pellora
