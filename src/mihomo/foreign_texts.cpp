#include "mihomo/foreign_texts.h"

#include <algorithm>

#include "mihomo/subscription_reader.h"
#include "platform/ascii_text.h"
#include "platform/utf8_text.h"

namespace pellora {
namespace {

constexpr std::string_view SUBSCRIPTION_KEYS[] = {"proxies", "proxy-providers"};
// Schemes of the share links that clients and aggregators list one per line.
constexpr std::string_view SHARE_LINK_SCHEMES[] = {
    "vmess", "vless",  "ss",    "ssr",     "trojan", "hysteria", "hysteria2", "hy2",    "tuic", "wireguard",
    "wg",    "anytls", "snell", "juicity", "mieru",  "socks",    "socks5",    "socks4", "ssh",  "naive+https",
};
// What a text that fits no other kind hears, a base64 list among them.
constexpr std::string_view NO_NODE_LIST =
    "没有找到节点列表（proxies），这不是 Clash/Mihomo 格式的订阅；请换用 Clash/Mihomo 格式的订阅链接";
// How much of a page's title or of a provider's words a notice quotes.
constexpr std::size_t QUOTED_BYTES = 80;

// Calls `visit` with each line, without its line break, until it answers false.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        if (!visit(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
    }
}

// Whether `text` begins with one of the keys, bare or quoted, followed by a colon.
bool begins_with_subscription_key(std::string_view text) {
    for (std::string_view key : SUBSCRIPTION_KEYS) {
        for (std::string_view quote : {"", "\"", "'"}) {
            std::string_view rest = text;
            if (rest.substr(0, quote.size()) != quote) continue;
            rest.remove_prefix(quote.size());
            if (rest.substr(0, key.size()) != key) continue;
            rest.remove_prefix(key.size());
            if (rest.substr(0, quote.size()) != quote) continue;
            rest.remove_prefix(quote.size());
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
            if (!rest.empty() && rest.front() == ':') return true;
        }
    }
    return false;
}

// The first line that holds more than blanks and is no "#" comment, trimmed.
std::string_view first_meaningful_line(std::string_view text) {
    std::string_view found;
    for_each_line(text, [&](std::string_view line) {
        line = trim_white_space(line);
        if (line.empty() || line.front() == '#') return true;
        found = line;
        return false;
    });
    return found;
}

bool is_share_link(std::string_view line) {
    for (std::string_view scheme : SHARE_LINK_SCHEMES)
        if (starts_with_ignoring_ascii_case(line, scheme) && line.substr(scheme.size(), 3) == "://") return true;
    return false;
}

// Only the characters of base64 (either alphabet) and line breaks, and more than a word of letters: a client's
// encoded list of share links ("c3M6Ly9..."), not "Unauthorized".
bool is_base64(std::string_view text) {
    constexpr std::size_t LONGEST_WORD = 24;
    std::size_t characters = 0;
    bool only_letters = true;
    for (char c : trim_white_space(text)) {
        if (c == '\r' || c == '\n') continue;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '+' && c != '/' && c != '=' && c != '-' && c != '_') return false;
        only_letters = only_letters && letter;
        ++characters;
    }
    return characters >= 4 && (!only_letters || characters > LONGEST_WORD);
}

// Words from the server as a notice quotes them: on one line, without control characters, cut at a character
// boundary.
std::string quoted(std::string_view words) {
    std::string text;
    bool blank = false;
    for (char c : trim_white_space(words)) {
        const bool space = static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7F;
        if (space) {
            blank = true;
            continue;
        }
        if (blank && !text.empty()) text += ' ';
        blank = false;
        text += c;
    }
    if (text.size() <= QUOTED_BYTES) return text;
    std::size_t cut = QUOTED_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
}

// How much of a page is searched for its title.
constexpr std::size_t PAGE_HEAD_BYTES = std::size_t{64} * 1024;

// The text of the page's first element of this name ("title", "h1"), if it has any.
std::string element_text(std::string_view page, std::string_view name) {
    const std::string lower = ascii_lowercase(page.substr(0, std::min(page.size(), PAGE_HEAD_BYTES)));
    const std::size_t open = lower.find("<" + std::string(name));
    if (open == std::string::npos) return {};
    const std::size_t start = lower.find('>', open);
    if (start == std::string::npos) return {};
    const std::size_t end = lower.find('<', start + 1);
    if (end == std::string::npos) return {};
    return quoted(page.substr(start + 1, end - start - 1));
}

}  // namespace

bool names_subscription_keys(std::string_view text) {
    text = without_byte_order_marks(text);
    bool named = false;
    for_each_line(text, [&](std::string_view line) {
        named = begins_with_subscription_key(line);
        return !named;
    });
    if (named) return true;
    const std::string_view opening = trim_white_space(text.substr(0, 1024));
    if (opening.empty() || opening.front() != '{') return false;
    for (std::size_t at = 0; (at = text.find("prox", at)) != std::string_view::npos; ++at) {
        const std::size_t start = at > 0 && (text[at - 1] == '"' || text[at - 1] == '\'') ? at - 1 : at;
        if (begins_with_subscription_key(text.substr(start))) return true;
    }
    return false;
}

std::string not_a_subscription_notice(std::string_view text, bool read_as_text) {
    text = without_byte_order_marks(text);
    const std::string_view line = first_meaningful_line(text);
    if (line.empty()) return SUBSCRIPTION_FORMAT_PREFIX + std::string(NO_NODE_LIST);
    if (is_share_link(line))
        return SUBSCRIPTION_FORMAT_PREFIX +
               "订阅内容是逐行的分享链接（如 vmess://、ss://），不是 Clash/Mihomo 格式的订阅；请在订阅提供者处换用 "
               "Clash/Mihomo 格式的订阅链接，或用订阅转换把这些链接转成 Clash 格式";
    if (line.front() == '<') {
        std::string title = element_text(text, "title");
        if (title.empty()) title = element_text(text, "h1");
        return SUBSCRIPTION_FORMAT_PREFIX + "订阅地址返回的是网页（HTML）" + (title.empty() ? "" : "“" + title + "”") +
               "，不是 Clash/Mihomo 格式的订阅；订阅链接可能有误或已失效，也可能是服务器暂时出错。请在浏览器中"
               "打开订阅链接查看，稍后再试，或联系订阅提供者";
    }
    if (line.front() == '{' || line.front() == '[')
        return SUBSCRIPTION_FORMAT_PREFIX +
               "订阅内容是 JSON 数据（例如 sing-box 的配置），没有节点列表（proxies），不是 Clash/Mihomo "
               "格式的订阅；请换用 Clash/Mihomo 格式的订阅链接";
    if (read_as_text && !is_base64(text))
        return SUBSCRIPTION_FORMAT_PREFIX + "订阅地址返回的是一段文字，不是 Clash/Mihomo 格式的订阅：“" + quoted(line) +
               "”。请按文字所说处理（例如续费或更新订阅链接），或联系订阅提供者";
    return SUBSCRIPTION_FORMAT_PREFIX + std::string(NO_NODE_LIST);
}

}  // namespace pellora
