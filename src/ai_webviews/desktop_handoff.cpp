#include "ai_webviews/desktop_handoff.h"

#include <algorithm>
#include <iostream>

#include "ai_webviews/navigation_classes.h"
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

// The only header fields a page's mail address keeps: the ones that fill in a message, none that reach files
// (attach, insert) or change how the mail program behaves.
constexpr std::string_view kept_mail_fields[] = {"to", "cc", "bcc", "subject", "body", "in-reply-to"};

std::string percent_decoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_digit_value(static_cast<unsigned char>(text[i + 1]));
            int low = hex_digit_value(static_cast<unsigned char>(text[i + 2]));
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

// A field's name as a mail program may end up reading it: escapes decoded until none is left, ASCII letters in
// lower case.
std::string field_name(std::string_view name) {
    std::string decoded(name);
    for (int round = 0; round < 8; ++round) {
        std::string again = percent_decoded(decoded);
        if (again == decoded) break;
        decoded = std::move(again);
    }
    return ascii_lowercase(decoded);
}

// Bytes written as they are; everything else is escaped, ";" and "&" too, which some mail programs take for
// field separators.
bool stays_literal(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$'()*+,:@").find(static_cast<char>(c)) != std::string_view::npos;
}

// A value decoded once, as the mail program reads it, and written again escaped. Line breaks end a header line,
// so header fields get a blank in their place; the body keeps them, always as an escaped CR LF.
std::string reencoded_value(std::string_view value, bool is_body) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::string decoded = percent_decoded(value);
    std::string out;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const auto c = static_cast<unsigned char>(decoded[i]);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < decoded.size() && decoded[i + 1] == '\n') ++i;
            out += is_body ? "%0D%0A" : "%20";
        } else if (stays_literal(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', hex[c >> 4], hex[c & 0xF]};
        }
    }
    return out;
}

}  // namespace

std::string mailto_for_handoff(std::string_view address) {
    if (std::size_t hash = address.find('#'); hash != std::string_view::npos) address = address.substr(0, hash);
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos) return std::string(address);
    std::string_view rest = address.substr(colon + 1);
    const std::size_t question = rest.find('?');
    std::string result = "mailto:" + reencoded_value(rest.substr(0, question), false);
    if (question == std::string_view::npos) return result;
    std::string_view fields = rest.substr(question + 1);
    // Some mail programs also split fields at ";", so a field is cut at either separator.
    std::string kept;
    std::size_t start = 0;
    while (start <= fields.size()) {
        std::size_t end = fields.find_first_of("&;", start);
        if (end == std::string_view::npos) end = fields.size();
        std::string_view field = fields.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string name = field_name(field.substr(0, equals));
        if (std::find(std::begin(kept_mail_fields), std::end(kept_mail_fields), name) == std::end(kept_mail_fields))
            continue;
        kept += kept.empty() ? "?" : "&";
        kept += name + "=" + reencoded_value(field.substr(equals + 1), name == "body");
    }
    return result + kept;
}

std::string handoff_failure_text(const std::string& reason) {
    return "无法打开外部链接：系统中没有可以打开它的程序，请安装浏览器或邮件程序后重试。详细信息：" + reason;
}

void hand_to_desktop(TransferRegistry& transfers, const std::string& address, const GestureTicket& gesture,
                     const std::function<void(const std::string&)>& tell_user) {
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
    std::string handed = target->scheme == "mailto" ? mailto_for_handoff(target->text) : target->text;
    // Starting a handler can take a while (a process to start, the desktop's own lookups); the window must not wait.
    open_address_with_default_handler(transfers, handed, [tell_user](const Status& opened) {
        if (opened) return;
        std::cerr << failure_prefix << opened.error() << std::endl;
        if (tell_user) tell_user(handoff_failure_text(opened.error()));
    });
}

}  // namespace pellora
