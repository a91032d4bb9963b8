#pragma once

// The native events the web UI listens to. Their names come from the contract both halves read
// (platform/native_events.h, generated); those the main window itself reports (its size, focus, state and side
// buttons) are described in platform/window_events.h, the notice (`user_notice_event`) with the application
// handle that every subsystem sends it through.
// - `focus_current_ai_event`, `request_exit_confirmation_event`, `ai_load_state_event`.
// - `proxy_status_changed_event`: the proxy core changed on its own (it ended unasked); payload: the proxy status
//   that follows.
#include "platform/native_events.h"
