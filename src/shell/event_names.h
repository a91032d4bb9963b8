#pragma once

#include <string_view>

#include "platform/app_handle.h"

namespace pellora {

// The names of the native events the web UI listens to. Those the main window itself reports (its size, focus,
// state and side buttons) are named with the toolkit layer that sends them, in platform/window_events.h.
inline constexpr std::string_view focus_current_ai_event = "focus-current-ai";
inline constexpr std::string_view request_exit_confirmation_event = "request-exit-confirmation";
inline constexpr std::string_view ai_load_state_event = "ai-webview-load-state";
// The proxy core changed on its own (it ended unasked); payload: the proxy status that follows.
inline constexpr std::string_view proxy_status_changed_event = "proxy-status-changed";
// The notice event (`user_notice_event`) is named with the application handle that every subsystem sends through.

}  // namespace pellora
