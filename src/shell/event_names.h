#pragma once

#include <string_view>

namespace pellora {

// The names of the native events the web UI listens to.
inline constexpr std::string_view window_resized_event = "pellora://window-resized";
inline constexpr std::string_view window_focus_changed_event = "pellora://window-focus-changed";
// The window was minimised or brought back; payload {"minimized": bool}.
inline constexpr std::string_view window_state_changed_event = "pellora://window-state-changed";
// A side mouse button was pressed over the web UI; payload {"button": "Mouse4" | "Mouse5"}.
inline constexpr std::string_view side_button_pressed_event = "pellora://side-button-pressed";
inline constexpr std::string_view focus_current_ai_event = "focus-current-ai";
inline constexpr std::string_view request_exit_confirmation_event = "request-exit-confirmation";
inline constexpr std::string_view ai_load_state_event = "ai-webview-load-state";
// The proxy core changed on its own (it ended unasked); payload: the proxy status that follows.
inline constexpr std::string_view proxy_status_changed_event = "proxy-status-changed";

// Something the user asked of a page did not happen and only a notice can say so; payload {"message": text}.
inline constexpr std::string_view user_notice_event = "user-notice";

}  // namespace pellora
