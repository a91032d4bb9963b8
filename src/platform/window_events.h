#pragma once

#include <string_view>

namespace pellora {

// The events the main window itself reports to its web UI.
// Its size changed; payload {"width": int, "height": int}.
inline constexpr std::string_view window_resized_event = "pellora://window-resized";
// It gained or lost the keyboard focus; payload {"focused": bool}.
inline constexpr std::string_view window_focus_changed_event = "pellora://window-focus-changed";
// The window was minimised or brought back; payload {"minimized": bool}.
inline constexpr std::string_view window_state_changed_event = "pellora://window-state-changed";
// A side mouse button was pressed over the web UI; payload {"button": "Mouse4" | "Mouse5"}.
inline constexpr std::string_view side_button_pressed_event = "pellora://side-button-pressed";

}  // namespace pellora
