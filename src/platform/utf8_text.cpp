#include "platform/utf8_text.h"

#include <cstdint>

namespace pellora {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t at) {
    constexpr DecodedCodePoint broken{0xFFFD, 1, false};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const std::size_t length =
        lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return broken;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return broken;
        code = (code << 6) | (byte(at + k) & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return broken;
    return {static_cast<char32_t>(code), length, true};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        DecodedCodePoint decoded = decode_utf8_at(text, at);
        if (!decoded.valid) return false;
        at += decoded.length;
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        DecodedCodePoint decoded = decode_utf8_at(text, begin);
        if (!decoded.valid || !is_white_space(decoded.code_point)) break;
        begin += decoded.length;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        DecodedCodePoint decoded = decode_utf8_at(text, at);
        at += decoded.length;
        if (!decoded.valid || !is_white_space(decoded.code_point)) end = at;
    }
    return text.substr(begin, end - begin);
}

}  // namespace pellora
