#pragma once

#include <string_view>

#include "platform/app_handle.h"
#include "platform/result.h"

namespace pellora {

// The tray icon with "显示/隐藏" (show_hide) and "退出" (quit).
Status build_tray(AppHandle& app);
void on_tray_menu_event(AppHandle& app, std::string_view id);

}  // namespace pellora
