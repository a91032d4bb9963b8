#pragma once

#include <filesystem>
#include <optional>

namespace pellora {

// The folder of the program's own parts (the proxy core, the engine modules), found from the folder of its
// executable: installed as <prefix>/bin/pellora, they lie in <prefix>/lib/pellora/; in the build tree, beside the
// executable. Nothing compiled into the program decides where they are, so an installed copy never reaches into
// the folder it was built in. Safe from any thread.
std::filesystem::path program_parts_folder(const std::filesystem::path& executable_folder);

// The parts folder of the running program.
std::filesystem::path own_program_parts_folder();

// What starts this program from outside (start at login, the menu): a user's setup keeps each version in
// <prefix>/lib/pellora/versions/<version>/ and starts the one `current` names through <prefix>/bin/pellora, so an
// executable there is started through that launcher, which an update does not move; any other is started as it is.
std::filesystem::path stable_launcher(const std::filesystem::path& executable);

// Where a user's setup that failed to install the next version leaves its reason for the version it started again
// (<prefix>/lib/pellora/install-failed.txt); none for a program not installed by that setup.
std::optional<std::filesystem::path> setup_failure_report(const std::filesystem::path& executable);

// Whether the running program's own folder may be written by its user (false for a system package's).
bool own_program_folder_writable();

// The folder of engine modules within the parts folder.
inline constexpr const char* ENGINE_MODULE_FOLDER_NAME = "engine-extensions";

}  // namespace pellora
