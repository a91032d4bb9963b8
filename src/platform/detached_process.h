#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace pellora {

// Writes `bytes` as a new executable file (mode 0700, exclusive create) named `file_name` inside a fresh private
// folder (0700) made under `parent`; answers the file's path. Safe from any thread.
Result<std::filesystem::path> write_private_executable(const std::filesystem::path& parent, std::string_view file_name,
                                                       std::string_view bytes);

// Starts `executable` with exactly `arguments` as a process of its own that outlives this program: no shell, a
// new session, standard streams on /dev/null, no other inherited descriptor and no parent-death signal.
// Answers once the program has been executed, or the reason it could not be. Safe from any thread.
Status start_detached_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace pellora
