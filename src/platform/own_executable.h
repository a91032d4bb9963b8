#pragma once

#include <filesystem>

#include "platform/result.h"

namespace pellora {

// The running program's own executable file, as the system names it.
Result<std::filesystem::path> current_executable();

// The folder holding the running executable (side executables such as mihomo live there); the working folder
// when the executable cannot be named.
std::filesystem::path executable_folder();

}  // namespace pellora
