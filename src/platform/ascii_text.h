#pragma once

#include <string>
#include <string_view>

// Case and digits of ASCII only: protocol words (schemes, header names, key names, YAML words) are ASCII, and
// the C library's versions would follow the user's locale.
namespace pellora {

char ascii_lowercase(char c);
std::string ascii_lowercase(std::string_view text);

// Whether the texts are equal once both are lowercased.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view other);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// The value of a hexadecimal digit (either case), or -1 for anything else.
int hex_digit_value(char32_t c);
bool is_hex_digit(char c);

}  // namespace pellora
