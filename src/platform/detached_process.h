#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace pellora {

// Copies the file `source` piece by piece (never whole in memory) into a new executable file (mode 0700, exclusive
// create) named `file_name` inside a fresh private folder ("installer-XXXXXX", 0700) made under `parent`, flushed to
// the disk; each piece also goes to `on_piece` as it is copied. Answers the file's path; a copy that fails is removed
// with its folder. Safe from any thread.
Result<std::filesystem::path> copy_private_executable(const std::filesystem::path& parent, std::string_view file_name,
                                                      const std::filesystem::path& source,
                                                      const std::function<void(std::string_view)>& on_piece);

// Starts `executable` with exactly `arguments` as a process of its own that outlives this program: no shell, a
// new session, standard streams on /dev/null, no other inherited descriptor and no parent-death signal.
// Answers once the program has been executed, or the reason it could not be. Safe from any thread.
Status start_detached_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace pellora
