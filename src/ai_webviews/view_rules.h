#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/ai_view_host.h"
#include "platform/error_texts.h"
#include "shell/event_names.h"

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

// Width and height below 1, or not a number, become 1 (each separately); the position stays as given.
ViewBounds normalized_view_bounds(const ViewBounds& bounds);
// Where a parked view waits: far off-screen, 1 x 1.
ViewBounds parking_bounds();

// The zoom factor clamped to 0.5 … 1.0.
double clamp_zoom_factor(double factor);

// The payload of "ai-webview-load-state": {label, phase, url}.
nlohmann::json ai_load_state_payload(std::string_view label, std::string_view phase, std::string_view url);

}  // namespace pellora
