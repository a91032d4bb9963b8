#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "config/app_config.h"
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

// The settings in the file, with the site order repaired. A missing, unreadable or invalid file gives the
// defaults; nothing is ever written.
AppConfig load_config(const std::filesystem::path& path);
// The same for the file config_path() names now, for tests and tools that look at what a whole program saved;
// the program itself never reads its place from the environment again.
AppConfig load_config();

// What a load found, for the one caller that must know whether the file on disk was unusable.
struct LoadedConfig {
    AppConfig config;
    // A file (or something else) stands at the path but gave no settings: saving over it would lose it.
    bool unusable_file_present = false;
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
Status keep_unusable_config(const std::filesystem::path& path);
std::filesystem::path unusable_config_backup_path(const std::filesystem::path& path);

}  // namespace pellora
