#pragma once

namespace pellora {

// Error texts the web UI shows that more than one part of the program answers with.
inline constexpr const char* main_window_unavailable_text = "主窗口不可用";
inline constexpr const char* view_unavailable_text = "AI WebView 不可用";
// The answer to a call that arrives, or is still waiting, while the program is ending.
inline constexpr const char* shutting_down_text = "程序正在退出";

}  // namespace pellora
