#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/file_reading.h"
#include "platform/result.h"

// config.json on disk: where it lies, loading it (never writing), and replacing it atomically.
// Everything here is safe from any thread; the program reads and changes the file through its SettingsStore
// (settings_store.h).
namespace pellora {

// $XDG_CONFIG_HOME/<identifier>/config.json, resolved afresh at every call. When that folder cannot be resolved:
// a private "Pellora" folder under the temporary folder (created 0700; refused when another user owns it, and
// the refusal is the error).
Result<std::filesystem::path> resolve_config_path();
// The same, none when no safe place exists.
std::optional<std::filesystem::path> config_path();

// config.json is read only up to this size: the largest subscription Pellora takes (32 MiB, its texts at most
// 64 MiB) written out as settings stays well below it. A larger file is set aside unread.
inline constexpr std::uint64_t LARGEST_CONFIG_FILE = std::uint64_t{128} * 1024 * 1024;

// The settings in the file, with the site order repaired. A file damaged in places keeps every value that can
// still be read (see repair_app_config); a missing, unreadable or wholly invalid file gives the defaults; anything
// but a regular file of at most LARGEST_CONFIG_FILE bytes is not read. Nothing is ever written.
AppConfig load_config(const std::filesystem::path& path);
// The same for the file config_path() names now, for tests and tools that look at what a whole program saved;
// the program itself never reads its place from the environment again.
AppConfig load_config();

// What a load found, for the one caller that must know whether the file on disk was unusable.
struct LoadedConfig {
    AppConfig config;
    // A file (or something else) stands at the path but gave not all of its settings: saving over it would lose
    // what it holds.
    bool unusable_file_present = false;
    FileReadState read_state = FileReadState::Missing;
    std::string read_error;  // the system's text when the read failed
    // The file was read in part: these settings (named for the user) were left at their defaults.
    bool partly_read = false;
    std::vector<std::string> unreadable;
};
LoadedConfig load_config_reporting(const std::filesystem::path& path, StoredNodes stored_nodes = StoredNodes::Kept);

// Writes `config` as the indented text into a new sibling ".config.json.<pid>.<n>.tmp" (mode 0600, created
// exclusively), flushes it and renames it over `path`, creating the folder (0700) first when it is missing.
// On failure the target is unchanged and the sibling removed; the error is the system's or the writer's text.
Status save_config(const std::filesystem::path& path, const AppConfig& config);

// The sibling name a save with counter value `counter` uses.
std::filesystem::path temporary_save_path(const std::filesystem::path& path, std::uint64_t counter);
// The counter value the next save will take (for diagnostics and tests; other saves may take it first).
std::uint64_t peek_temp_name_counter();

// Keeps an unusable config.json beside it as "config.json.bad" (replacing an older one) before it is
// overwritten, so a damaged file never silently loses the user's nodes, subscription and window state.
// Something that is not a regular file (a link to a FIFO or a device) is moved there itself, never read.
Status keep_unusable_config(const std::filesystem::path& path);
std::filesystem::path unusable_config_backup_path(const std::filesystem::path& path);

// What the user is told about a file `loaded` found unusable, once it was set aside as `backup` (`kept`: how that
// went, `saved`: how saving the readable settings in its place went). None for a file that was read whole.
std::optional<std::string> unusable_config_notice(const std::filesystem::path& path, const LoadedConfig& loaded,
                                                  const Status& kept, const Status& saved);

}  // namespace pellora
