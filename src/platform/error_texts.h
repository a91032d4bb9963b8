#pragma once

#include "platform/result.h"

namespace pellora {

// Errors the web UI shows that more than one part of the program answers with, each with the kind the web UI
// knows it by. They sit here because this layer answers them itself (a wait the ending loop cuts short, a window
// or view that is not there); the layers above answer the same failures with the same texts.
inline constexpr ErrorText main_window_unavailable_text = {"主窗口不可用", "main_window_unavailable"};
inline constexpr ErrorText view_unavailable_text = {"AI WebView 不可用", "webview_unavailable"};
// The answer to a call that arrives, or is still waiting, while the program is ending.
inline constexpr ErrorText shutting_down_text = {"程序正在退出", "shutting_down"};

}  // namespace pellora
