#pragma once

#include <string_view>

#include "platform/app_handle.h"
#include "platform/result.h"

namespace pellora {

// Showing, hiding, minimising, maximising and pinning the main window, and its resize zones. Each fails with
// "主窗口不可用" when there is no window. Safe from any thread.
Status bring_window_to_front(AppHandle& app);
// True: the window is now shown in front; false: it was minimised.
Result<bool> toggle_main_window(AppHandle& app);
Status hide_main_window(AppHandle& app);
Status minimize_main_window(AppHandle& app);
Result<bool> toggle_maximized(AppHandle& app);
Result<bool> is_main_window_maximized(AppHandle& app);
Result<bool> apply_always_on_top(AppHandle& app, bool enabled);
Result<bool> invert_always_on_top(AppHandle& app);
Status show_or_hide_window(AppHandle& app);

// The gesture that turns a press in a zone on the main window's borders into a resize.
Status install_resize_gesture(AppHandle& app);

}  // namespace pellora
