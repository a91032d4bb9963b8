#include "ai_webviews/desktop_handoff.h"

#include <iostream>

#include "ai_webviews/navigation_rules.h"
#include "ai_webviews/parsed_url.h"
#include "platform/ascii_text.h"
#include "platform/desktop_open.h"

namespace pellora {
namespace {

constexpr const char* failure_prefix = "打开外部链接失败：";
// Enough of an address to recognise it in a log line; a page can make one of any length.
constexpr std::size_t logged_address_limit = 200;

std::string shortened(std::string_view address) {
    if (address.size() <= logged_address_limit) return std::string(address);
    std::size_t end = logged_address_limit;
    while (end > 0 && (static_cast<unsigned char>(address[end]) & 0xC0) == 0x80) --end;
    return std::string(address.substr(0, end)) + "…";
}

// A header field's name as a mail program reads it: escapes decoded, ASCII letters in lower case.
std::string field_name(std::string_view field) {
    std::string_view name = field.substr(0, field.find('='));
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '%' && i + 2 < name.size()) {
            int high = hex_digit_value(static_cast<unsigned char>(name[i + 1]));
            int low = hex_digit_value(static_cast<unsigned char>(name[i + 2]));
            if (high >= 0 && low >= 0) {
                c = static_cast<char>(high * 16 + low);
                i += 2;
            }
        }
        decoded.push_back(ascii_lowercase(c));
    }
    return decoded;
}

}  // namespace

std::string mailto_without_attachments(std::string_view address) {
    const std::size_t question = address.find('?');
    if (question == std::string_view::npos) return std::string(address);
    std::string_view fields = address.substr(question + 1);
    std::string_view fragment;
    if (std::size_t hash = fields.find('#'); hash != std::string_view::npos) {
        fragment = fields.substr(hash);
        fields = fields.substr(0, hash);
    }
    // Some mail programs also split fields at ";", so a field is cut at either separator.
    std::string kept;
    std::size_t start = 0;
    while (start <= fields.size()) {
        std::size_t end = fields.find_first_of("&;", start);
        if (end == std::string_view::npos) end = fields.size();
        std::string_view field = fields.substr(start, end - start);
        if (!field.empty() && !field_name(field).starts_with("attach")) {
            if (!kept.empty()) kept.push_back(fields[start - 1]);
            kept += field;
        }
        start = end + 1;
    }
    std::string result(address.substr(0, question));
    if (!kept.empty()) result += "?" + kept;
    result += fragment;
    return result;
}

void hand_to_desktop(const std::string& address, const GestureTicket& gesture) {
    auto target = parse_url(address);
    if (!target) {
        std::cerr << failure_prefix << target.error() << std::endl;
        return;
    }
    if (!may_leave_for_system(target.value())) {
        std::cerr << failure_prefix << "不交给系统打开的地址类型 " << target->scheme << std::endl;
        return;
    }
    if (!gesture.take(GestureUse::HandOff)) {
        std::cerr << failure_prefix << "网页未经用户操作打开 " << shortened(target->text) << "，已忽略" << std::endl;
        return;
    }
    std::string handed = target->scheme == "mailto" ? mailto_without_attachments(target->text) : target->text;
    // Starting a handler can take a while (a process to start, the desktop's own lookups); the window must not wait.
    open_address_with_default_handler(handed, [](Status opened) {
        if (!opened) std::cerr << failure_prefix << opened.error() << std::endl;
    });
}

}  // namespace pellora
