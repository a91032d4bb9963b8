#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "ai_webviews/parsed_url.h"

namespace pellora {

inline constexpr const char* overlay_element_id = "pellora-download-feedback";
inline constexpr const char* default_accent = "#355bd6";

// Runs at the creation of every document in every frame of AI views and sign-in pop-ups: thin scrollbars, the
// rounded page and its background for the top-level page, and cross-origin link clicks turned into new-window
// requests.
const std::string& ai_view_start_script();

// "#" and six hexadecimal digits (either case) stay as given; anything else is the default accent.
std::string normalize_accent(std::string_view accent);

// The scripts themselves are ui/page-scripts/*.ts; these give each its values, text that is not UTF-8 replaced
// by a fallback.

// The overlay scripts, for the overlay's own script world. The card's buttons report {action, token} on the
// overlay's channel, only for the user's own clicks on a card that has been plainly on screen for half a second;
// after `lifetime` the card reports "close" with the same token.
std::string download_flight_script(std::string_view accent);
std::string download_notice_script(std::string_view file_name, std::string_view accent, bool dark_mode,
                                   std::string_view token, std::chrono::milliseconds lifetime);
// Removes whatever overlay the page shows.
std::string download_feedback_removal_script();
// Turns the card into "操作失败" with `message` as its second line.
std::string download_feedback_fail_script(std::string_view message);

// For the sign-in pop-up of ChatGPT: leaves Google's "400 … malformed" error page for the start address.
std::string google_oauth_recovery_script(const ParsedUrl& start);

}  // namespace pellora
