#pragma once

#include <cstddef>
#include <string_view>

namespace pellora {

// One code point read from UTF-8 text.
struct DecodedCodePoint {
    char32_t code_point = 0;
    std::size_t length = 1;  // bytes taken
    bool valid = true;       // false for a broken or overlong sequence, a surrogate or a value past U+10FFFF
};

// Decodes the code point that starts at byte `at` (< text.size()); an invalid one reads as U+FFFD of one byte.
DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t at);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without the Unicode white space at both ends; a broken byte counts as text and stops the trim.
std::string_view trim_white_space(std::string_view text);

}  // namespace pellora
