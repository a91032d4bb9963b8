#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// A name limit that leaves room for " (9999)" and the partial-file suffix within one 255-byte file name.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255 - 7 - 13;
inline constexpr std::size_t MAX_FILE_NAME_CHARACTERS = 180;
inline constexpr const char* PART_FILE_SUFFIX = ".pellora.part";

// A file name that is safe to join to a folder: no separators (also none that percent-decoding would make), no
// control characters, never "." or "..", at most 180 characters and MAX_FILE_NAME_BYTES bytes, cut at a character
// boundary; it neither starts with a dot nor starts or ends with white space or ends with a dot, even after the
// cut. The fallback name when nothing is left.
std::string sanitize_file_name(std::string_view text);

// The target path followed by ".pellora.part".
std::filesystem::path part_file_path(const std::filesystem::path& target);

// A free path in `folder` for `name` (already sanitised): neither it nor its partial file exists (a dangling link
// counts as existing), and it is none of `reserved` nor the partial file of one, nor has one as its partial file.
// Numbered "stem (n).ext" from 1 to 9999, then "stem-<now_ms>" untested.
std::filesystem::path unique_target_path(const std::filesystem::path& folder, const std::string& name,
                                         const std::vector<std::filesystem::path>& reserved);

// The name a download offers: the proposed destination's last component, else the address's last path
// segment as written (escapes kept), else the fallback name. Not yet sanitised.
std::string suggested_download_file_name(std::string_view url, const std::filesystem::path& proposed_destination);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string valid_utf8_text(std::string_view text);

// The scheme of an address, lower case; empty when it has none.
std::string url_scheme(std::string_view url);

}  // namespace pellora
