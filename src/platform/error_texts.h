#pragma once

namespace pellora {

// Error texts the web UI shows that more than one part of the program answers with.
inline constexpr const char* main_window_unavailable_text = "主窗口不可用";
inline constexpr const char* view_unavailable_text = "AI WebView 不可用";

}  // namespace pellora
