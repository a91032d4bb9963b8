/*
 * Lowercases, compares case-blind and reads hex digits byte by byte, changing only 'A' to 'Z';
 * every other byte, UTF-8 bytes included, stays as it is, and the comparisons build on
 * ascii_lowercase.
 */
#include "platform/ascii_text.h"

namespace pellora {

char ascii_lowercase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = ascii_lowercase(c);
    return lowered;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view other) {
    if (text.size() != other.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ascii_lowercase(text[i]) != ascii_lowercase(other[i])) return false;
    return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

int hex_digit_value(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
}

// The byte is widened through unsigned char, so a byte above 0x7F reaches hex_digit_value as 128
// to 255 and yields -1.
bool is_hex_digit(char c) { return hex_digit_value(static_cast<unsigned char>(c)) >= 0; }

}  // namespace pellora
