#pragma once

// The events the main window itself reports to its web UI. Their names come from the contract both halves read
// (platform/native_events.h, generated):
// - `window_resized_event`: its size changed; payload {"width": int, "height": int}.
// - `window_focus_changed_event`: it gained or lost the keyboard focus; payload {"focused": bool}.
// - `window_state_changed_event`: it was minimised or brought back; payload {"minimized": bool}.
// - `side_button_pressed_event`: a side mouse button was pressed over the web UI; payload
//   {"button": "Mouse4" | "Mouse5"}.
#include "platform/native_events.h"
