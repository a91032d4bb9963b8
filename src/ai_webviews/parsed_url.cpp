/*
 * Turns an absolute address string into a ParsedUrl. It strips outer control bytes and blanks,
 * drops inner tabs and line breaks, reads the scheme, then branches on whether the scheme is one
 * of the five special web schemes. Other schemes keep their text after the colon as given and take
 * a host only from a "//" authority. Special schemes have their authority split into user info,
 * host and port, the host lower-cased and checked, and the text rebuilt from the checked pieces.
 */
#include "ai_webviews/parsed_url.h"

#include <algorithm>
#include <array>

#include "platform/ascii_text.h"

namespace pellora {
namespace {

constexpr const char* invalid_ipv6_text = "invalid IPv6 address";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

struct SpecialScheme {
    std::string_view name;
    std::uint16_t default_port;
};
constexpr std::array<SpecialScheme, 5> special_schemes = {
    SpecialScheme{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}};

const SpecialScheme* find_special(std::string_view scheme) {
    for (const auto& special : special_schemes)
        if (special.name == scheme) return &special;
    return nullptr;
}

// Bytes up to space, DEL and the listed punctuation are refused in a host without brackets; bytes
// from 0x80 up pass.
bool is_forbidden_domain_character(unsigned char c) {
    if (c <= 0x20 || c == 0x7f) return true;
    return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Dotted decimal only: a host whose last label is a number must be a whole IPv4 address.
Status check_ipv4(std::string_view host) {
    std::string_view rest = host;
    if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    auto last_dot = rest.rfind('.');
    std::string_view last = last_dot == std::string_view::npos ? rest : rest.substr(last_dot + 1);
    // A host whose last label is not all digits, such as "example.com" or "1.2.3.x", is a domain
    // and passes; "a.1" goes on to the part checks and fails.
    if (last.empty() || !std::all_of(last.begin(), last.end(), is_ascii_digit)) return {};
    int parts = 0;
    while (true) {
        auto dot = rest.find('.');
        std::string_view part = rest.substr(0, dot);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_ascii_digit) ||
            std::stoi(std::string(part)) > 255 || ++parts > 4)
            return Error{"invalid IPv4 address"};
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // There are no short forms: "1.2.3" fails here.
    if (parts != 4) return Error{"invalid IPv4 address"};
    return {};
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view input) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string cleaned;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);

    std::size_t colon = 0;
    // The scheme is a letter, then letters, digits, '+', '-' or '.', up to the first ':'; "/path"
    // or "example.com" fails.
    if (cleaned.empty() || !is_ascii_alpha(cleaned[0])) return Error{"relative URL without a base"};
    while (colon < cleaned.size() && (is_ascii_alpha(cleaned[colon]) || is_ascii_digit(cleaned[colon]) ||
                                      cleaned[colon] == '+' || cleaned[colon] == '-' || cleaned[colon] == '.'))
        ++colon;
    if (colon == cleaned.size() || cleaned[colon] != ':') return Error{"relative URL without a base"};

    ParsedUrl url;
    for (std::size_t i = 0; i < colon; ++i) url.scheme.push_back(ascii_lowercase(cleaned[i]));
    std::string_view rest = std::string_view(cleaned).substr(colon + 1);
    const SpecialScheme* special = find_special(url.scheme);
    if (special == nullptr) {
        if (rest.starts_with("//")) {
            // Without '/', '?' or '#' the search gives npos, and npos - 2 is still past the end,
            // so substr takes the whole rest.
            std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
            if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
            auto port_colon = authority.rfind(':');
            // The ":port" is cut only when no ']' follows that colon: "[::1]:8080" becomes
            // "[::1]", a bare "[::1]" stays whole.
            if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos)
                authority = authority.substr(0, port_colon);
            url.host = std::string(authority);
        }
        url.text = url.scheme + ":" + std::string(rest);
        return url;
    }

    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::size_t authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = rest.substr(authority_end);
    std::string_view user_info;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        user_info = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return Error{invalid_ipv6_text};
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return Error{invalid_ipv6_text};
            port = after.substr(1);
        }
        for (char c : host.substr(1, host.size() - 2))
            if (!(is_hex_digit(c) || c == ':' || c == '.'))
                return Error{invalid_ipv6_text};
    } else if (auto last_colon = authority.rfind(':'); last_colon != std::string_view::npos) {
        host = authority.substr(0, last_colon);
        port = authority.substr(last_colon + 1);
    }
    if (host.empty()) return Error{"empty host"};
    for (char c : host) url.host.push_back(ascii_lowercase(c));
    if (url.host.front() != '[') {
        for (char c : url.host)
            if (is_forbidden_domain_character(static_cast<unsigned char>(c))) return Error{"invalid domain character"};
        RETURN_IF_ERROR(check_ipv4(url.host));
    }
    if (!port.empty()) {
        if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) return Error{"invalid port number"};
        // Leading zeros are dropped first, so "00080" reads as 80 and "000" as 0; over five
        // significant digits fail before std::stoul sees them.
        std::size_t first = port.find_first_not_of('0');
        std::string_view digits = first == std::string_view::npos ? "0" : port.substr(first);
        if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535) return Error{"invalid port number"};
        auto number = static_cast<std::uint16_t>(std::stoul(std::string(digits)));
        if (number != special->default_port) url.port = number;
    }

    std::string path_and_more;
    std::size_t path_end = std::min(tail.find_first_of("?#"), tail.size());
    for (std::size_t i = 0; i < path_end; ++i) path_and_more.push_back(tail[i] == '\\' ? '/' : tail[i]);
    if (path_and_more.empty()) path_and_more = "/";
    path_and_more += tail.substr(path_end);

    url.text = url.scheme + "://";
    if (!user_info.empty()) url.text += std::string(user_info) + "@";
    url.text += url.host;
    if (url.port) url.text += ":" + std::to_string(*url.port);
    url.text += path_and_more;
    return url;
}

}  // namespace pellora
