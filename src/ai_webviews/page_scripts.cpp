/*
 * Fills the bundled page scripts with their values. Each builder names a bundled script and passes
 * a map of parameters; any text that is not valid UTF-8 is first replaced by a fixed fallback.
 */
#include "ai_webviews/page_scripts.h"

#include <algorithm>

#include "config/ai_site_hosts.h"
#include "platform/ascii_text.h"
#include "platform/bundled_scripts.h"
#include "platform/utf8_text.h"

namespace pellora {
namespace {

// `text` as it is, or `fallback` when `text` is not valid UTF-8.
std::string text_or(std::string_view text, std::string_view fallback) {
    return std::string(is_valid_utf8(text) ? text : fallback);
}

}  // namespace

const std::string& ai_view_start_script() {
    // Built once, on the first call, and kept; every later call returns the same string.
    static const std::string script = bundled_script("start");
    return script;
}

std::string normalize_accent(std::string_view accent) {
    // For example, "#1A2b3C" is kept, while "#12345" (too short) or "#12345g" (not hexadecimal)
    // gives default_accent.
    if (accent.size() == 7 && accent[0] == '#') {
        bool hex = true;
        for (char c : accent.substr(1)) hex = hex && is_hex_digit(c);
        if (hex) return std::string(accent);
    }
    return default_accent;
}

std::string download_flight_script(std::string_view accent) {
    // The accent here is only checked for UTF-8, not for its form; normalize_accent is separate.
    return bundled_script("download-flight", {{"accent", text_or(accent, default_accent)}});
}

std::string download_notice_script(std::string_view file_name, std::string_view accent, bool dark_mode,
                                   std::string_view token, std::chrono::milliseconds lifetime) {
    // A negative lifetime is sent as 0 milliseconds, and an empty token is sent when the token is
    // not UTF-8.
    return bundled_script("download-card", {
                                               {"fileName", text_or(file_name, "下载文件")},
                                               {"accent", text_or(accent, default_accent)},
                                               {"dark", dark_mode},
                                               {"token", text_or(token, "")},
                                               {"lifetimeMs", std::max<long long>(0, lifetime.count())},
                                           });
}

std::string download_feedback_removal_script() { return bundled_script("download-overlay-removal"); }

std::string download_feedback_fail_script(std::string_view message) {
    return bundled_script("download-card-failure", {{"message", text_or(message, "操作失败")}});
}

std::string google_oauth_recovery_script(const ParsedUrl& start) {
    // When the start address is not valid UTF-8, the root of the ChatGPT host over https is sent
    // instead.
    const std::string fallback = "https://" + std::string(site_hosts::CHATGPT) + "/";
    return bundled_script("sign-in-recovery", {{"startAddress", text_or(start.text, fallback)}});
}

}  // namespace pellora
