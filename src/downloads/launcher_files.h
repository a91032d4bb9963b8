#pragma once

#include <filesystem>
#include <string_view>

namespace pellora {

// How many of a file's first bytes `is_launcher_kind` looks at: a desktop entry may start with pages of comments.
inline constexpr std::size_t LAUNCHER_SNIFF_BYTES = std::size_t{64} * 1024;

// Whether the desktop would run, launch or install a file of this name and these first bytes rather than show
// it: desktop launchers, scripts, programs, installers and packages, by name (any case) or by what the file
// starts with ("#!", an ELF or DOS program, a "[Desktop Entry]"), by the type the desktop's MIME database gives
// the name and the bytes, and any file with an executable bit.
bool is_launcher_kind(std::string_view file_name, std::string_view first_bytes, bool executable_bit);

// The same of a file on disk, read afresh, and of the content type GIO gives it as it is now; a file that cannot
// be looked at counts as one. Not for the main
// thread of a slow disk, but it reads at most LAUNCHER_SNIFF_BYTES.
bool is_launcher_file(const std::filesystem::path& path);

}  // namespace pellora
