#pragma once

#include "platform/app_handle.h"
#include "platform/error_texts.h"
#include "platform/result.h"

namespace pellora {

class MainWindowControl;

inline constexpr const char* no_monitor_text = "显示器不可用";

// The main window's controls, or "主窗口不可用" when the program runs without one.
Result<MainWindowControl*> main_window(AppHandle& app);

}  // namespace pellora
