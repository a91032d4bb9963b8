#pragma once

#include <filesystem>

#include "platform/result.h"

namespace pellora {

// Opens a local file or folder with the desktop's default application (GIO, never a shell). The error is the
// system's text. Safe from any thread.
Status open_with_default_application(const std::filesystem::path& path);

// Shows `file` selected in the session's file manager (org.freedesktop.FileManager1.ShowItems); when the file is
// gone or no file manager answers, opens `folder` instead, whose failure is the error. Safe from any thread.
Status show_in_file_manager(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace pellora
