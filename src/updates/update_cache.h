#pragma once

#include <filesystem>
#include <optional>
#include <sodium.h>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pellora {

// The record of a downloaded, not yet installed update, stored as metadata.json beside the package.
struct CachedUpdateMetadata {
    std::string version;
    std::string url;
    std::string signature;
    std::string sha256;
    std::string file_name;
    std::string downloaded_at;

    bool operator==(const CachedUpdateMetadata&) const = default;
};

inline constexpr const char* UPDATE_PACKAGE_FILE = "update-package.bin";
inline constexpr const char* UPDATE_PACKAGE_PART_FILE = "update-package.bin.part";
inline constexpr const char* UPDATE_METADATA_FILE = "metadata.json";

// SHA-256 of `bytes` as 64 lower-case hexadecimal characters. Safe from any thread.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of bytes handed over piece by piece, for a package that arrives or is read in chunks.
class Sha256Stream {
public:
    Sha256Stream();
    void update(std::string_view bytes);
    // The digest as `sha256_hex` writes it; the stream is spent afterwards.
    std::string hex();

private:
    crypto_hash_sha256_state state_{};
};

// `sha256_hex` of a file's content, read in pieces; the error is the system's text.
Result<std::string> sha256_hex_of_file(const std::filesystem::path& path);

// True when `name` is exactly one normal file name: not empty, not "." or "..", no leading separator and no
// second name after a "/" or "\" (the name comes from outside, so a backslash separates here too).
bool is_plain_path_component(std::string_view name);

// metadata.json's text: pretty JSON, the six keys in order, no newline at the end.
std::string metadata_json_text(const CachedUpdateMetadata& metadata);
// Reads metadata.json: an object with each of the six keys exactly once (others ignored) or an array of six
// strings; the error is the reader's description with its line and column.
Result<CachedUpdateMetadata> parse_metadata_json(std::string_view text);

// $XDG_DATA_HOME/<identifier>/updates, else "Pellora/updates" under the private temporary folder; refused when
// that folder is not the user's own. Never created here. Safe from any thread, as are all functions below: they
// keep no state and take no lock.
Result<std::filesystem::path> update_cache_dir();

// Removes the two ".part" files, the package and the metadata, in that order, and stops at the first failure;
// then the private installer copies of earlier installs, except the folder of `running_installer`.
Status clear_update_cache(const std::filesystem::path& folder, const std::filesystem::path& running_installer = {});
// Removes the private installer copies ("installer-XXXXXX" folders) that earlier installs left in the cache
// folder, except the one holding `running_installer`. Best effort: what cannot be removed stays.
void remove_installer_copies(const std::filesystem::path& folder, const std::filesystem::path& running_installer = {});
// Puts a package that a download already wrote (and flushed) to "update-package.bin.part" in place, then the
// metadata, whose `sha256` the download computed from the same bytes. Checks the name first; on a failure the
// ".part" file may stay, as a failed store leaves it.
Status store_downloaded_package(const std::filesystem::path& folder, const CachedUpdateMetadata& metadata);
// The cached update's metadata after checking the package's hash; none when nothing complete is cached.
// Clears the cache itself for a missing package or a hash mismatch.
Result<std::optional<CachedUpdateMetadata>> load_cached_update(const std::filesystem::path& folder);
// Version, address and signature texts all equal, byte for byte.
bool cache_matches_release(const CachedUpdateMetadata& metadata, std::string_view version, std::string_view url,
                           std::string_view signature);

}  // namespace pellora
