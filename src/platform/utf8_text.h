#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellora {

// One code point read from UTF-8 text.
struct DecodedCodePoint {
    char32_t code_point = 0;
    std::size_t length = 1;  // bytes taken
    bool valid = true;       // false for a broken or overlong sequence, a surrogate or a value past U+10FFFF
    // For an invalid sequence: how many bytes of it were read before it went wrong, or none when the text ended
    // inside a sequence that was well-formed so far.
    std::optional<std::size_t> fault_length;
};

// Decodes the code point that starts at byte `at` (< text.size()); an invalid one reads as U+FFFD of one byte.
DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t at);

// Decodes the whole text; every byte that does not start a valid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);

// The UTF-8 bytes of one code point (at most U+10FFFF).
std::string encode_utf8(char32_t code_point);

// Where text first stops being UTF-8.
struct Utf8Fault {
    std::size_t index;
    std::optional<std::size_t> length;  // none: the text ends inside a sequence
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Unicode white space (the White_Space property).
bool is_white_space(char32_t c);

// `text` without the Unicode white space at both ends; a broken byte counts as text and stops the trim.
std::string_view trim_white_space(std::string_view text);

}  // namespace pellora
