#pragma once

#include <filesystem>
#include <string_view>

namespace pellora {

// Whether the desktop's MIME database takes a file of this name, or of these first bytes, or of both together,
// for something it runs, launches or installs: a program, a library, a script, a desktop entry, a package. The
// database is the system's, so names and types it learns count without a list of ours. Safe from any thread.
bool content_type_launches(std::string_view file_name, std::string_view first_bytes);

// Whether the content type GIO gives the file on disk, as the desktop's default handler is chosen by it, is one
// of those. A file GIO cannot look at counts as one. Safe from any thread; reads the file.
bool file_content_type_launches(const std::filesystem::path& path);

}  // namespace pellora
