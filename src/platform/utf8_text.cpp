/*
 * Reads, checks, writes and trims UTF-8 text, all built on one decoder, decode_utf8_at, which
 * reads a single code point and reports whether it was well-formed. The functions that walk a
 * whole text call it repeatedly and advance by the length it returns. An invalid sequence always
 * counts as one byte, so decoding resumes at the very next byte and never skips a byte that could
 * start a valid sequence.
 */
#include "platform/utf8_text.h"

#include <cstdint>

namespace pellora {

DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto broken = [](std::optional<std::size_t> fault_length) {
        return DecodedCodePoint{0xFFFD, 1, false, fault_length};
    };
    const unsigned char lead = byte(at);
    // An ASCII byte is its own code point, one byte long.
    if (lead < 0x80) return {lead, 1, true, std::nullopt};

    // The lead byte fixes the length and the range of the second byte; narrower ranges keep out overlong
    // forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    std::uint32_t code = 0;
    // Example: for C3 A9 the lead is C3, so the length is 2 and the code starts as 0x03; A9 fits
    // 80..BF and gives (0x03 << 6) | 0x29 = 0xE9. Leads C0 and C1 could only form overlong
    // sequences, and 80..BF and F5..FF never start one, so all of these fall to broken(1).
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return broken(1);
    }
    for (std::size_t k = 1; k < length; ++k) {
        // A text that ends mid-sequence reports no fault length, which tells it apart from a wrong
        // byte.
        if (at + k >= text.size()) return broken(std::nullopt);
        const unsigned char next = byte(at + k);
        const bool fits = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        // k counts the bytes read before the wrong one: for E0 80, the 80 is below A0, so the
        // fault length is 1.
        if (!fits) return broken(k);
        code = (code << 6) | (next & 0x3F);
    }
    return {static_cast<char32_t>(code), length, true, std::nullopt};
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // Each bad byte becomes its own U+FFFD: E2 82 41 decodes to U+FFFD, U+FFFD, 'A', because the
    // 82 is then read as a lead of its own and rejected.
    for (std::size_t at = 0; at < text.size();) {
        DecodedCodePoint decoded = decode_utf8_at(text, at);
        out.push_back(decoded.code_point);
        at += decoded.length;
    }
    return out;
}

std::string encode_utf8(char32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        DecodedCodePoint decoded = decode_utf8_at(text, at);
        // The index is where the broken sequence starts, not where its wrong byte sits.
        if (!decoded.valid) return Utf8Fault{at, decoded.fault_length};
        at += decoded.length;
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view text) { return !find_utf8_fault(text); }

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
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
        // end moves past each code point that is not white space, so trailing white space stays
        // outside it; when the text is all white space, begin reaches the end and the result is
        // empty.
        if (!decoded.valid || !is_white_space(decoded.code_point)) end = at;
    }
    return text.substr(begin, end - begin);
}

}  // namespace pellora
