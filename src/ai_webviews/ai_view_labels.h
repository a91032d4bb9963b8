#pragma once

#include <string>
#include <string_view>

namespace pellora {

inline constexpr std::string_view ai_view_prefix = "ai-";
inline constexpr std::string_view auth_popup_prefix = "auth-ai-";
inline constexpr std::string_view link_relay_prefix = "external-ai-";

// Labels are compared byte for byte; a label as long as its prefix counts ("ai-" is an AI view).
bool is_ai_view_label(std::string_view label);
bool is_auth_popup_label(std::string_view label);
bool is_link_relay_label(std::string_view label);

// The labels of the sign-in window and of the link relay that the pages of the AI view `label` open.
inline std::string auth_popup_label_of(std::string_view label) { return "auth-" + std::string(label); }
inline std::string link_relay_label_of(std::string_view label) { return "external-" + std::string(label); }

}  // namespace pellora
