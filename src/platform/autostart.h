#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

// Start at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
// Safe from any thread; callers serialise enable and disable themselves.
namespace pellora {

// The value of the entry's Exec key that starts `executable` with no arguments: the path in double quotes with
// `"`, `` ` ``, `$` and `\` escaped by a backslash, that backslash escaped again for the key file, and `%`
// doubled. Fails for a path holding a control character, which the entry cannot carry.
Result<std::string> desktop_entry_exec(const std::filesystem::path& executable);

// The whole entry for the program `name` started from `executable`.
Result<std::string> autostart_entry_text(std::string_view name, const std::filesystem::path& executable);

// Where the entry of `identifier` lives; none when no configuration folder can be resolved.
Result<std::filesystem::path> autostart_entry_path(std::string_view identifier);

// Writes the entry atomically (creating the autostart folder when missing); an entry that already reads the
// same is left as it is.
Status enable_autostart(std::string_view identifier, std::string_view name, const std::filesystem::path& executable);
// Removes the entry; an entry that does not exist is no failure.
Status disable_autostart(std::string_view identifier);

}  // namespace pellora
