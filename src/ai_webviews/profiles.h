#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pellora {

// A route folder holds a login when its cookie jar stores at least this many bytes of cookie records: an
// empty jar or a visit's few tracking cookies stay below it, the session cookies of a real sign-in do not.
inline constexpr std::uint64_t login_cookie_minimum_bytes = 1024;
// A light target login is replaced only by a source at least this much heavier.
inline constexpr std::uint64_t login_replacement_margin_bytes = 512;

// The engine's cache folder inside a route folder; never carried over.
inline constexpr const char* profile_cache_folder_name = "Cache";

// Whether a live view runs on this route folder; such a folder is never renamed or deleted.
using FolderInUse = std::function<bool(const std::filesystem::path& folder)>;

// <local data folder>/ai-webviews, else <temp>/Pellora/ai-webviews; refused when that temporary folder is not
// the user's own. Resolved afresh on every call.
Result<std::filesystem::path> webview_profile_base();
// The label's folder name: lower-case ASCII letters and digits, one hyphen for every run of anything else,
// at most 80 bytes, no hyphen at either end; "default" when nothing is left.
std::string profile_label_folder_name(std::string_view label);
// The view's profile root: the base joined with the label's folder name.
Result<std::filesystem::path> webview_profile_root(std::string_view label);
// "direct" without a (non-blank) proxy address, else "proxy-" and the FNV-1a 64 hash of the trimmed address
// as 16 lower-case hexadecimal digits.
std::string webview_profile_key(const std::optional<std::string>& proxy_url);

// The weight of the route folder's login profile (bytes of stored cookie records), or none without a
// readable cookie jar.
std::optional<std::uint64_t> login_cookie_size(const std::filesystem::path& route_folder);
// "proxy-" and 16 hexadecimal digits of either case, 22 bytes in all.
bool is_proxy_profile_name(std::string_view name);
// The first "<base name>-<word>-<n>" beside `base` (n from 1) that does not exist yet.
std::filesystem::path free_backup_path(const std::filesystem::path& base, std::string_view word);
// Copies a profile tree without the cache folder, databases' shared-memory files and links; replaces existing
// files.
Status copy_profile_tree(const std::filesystem::path& source, const std::filesystem::path& destination);
// Deletes every entry of `root` except `keep` and the folders in use; a missing root is fine.
Status remove_webview_profile(const std::filesystem::path& root, const std::filesystem::path& keep,
                              const FolderInUse& in_use);

struct CarryOverCandidate {
    std::filesystem::path folder;
    std::uint64_t weight = 0;
};
// The heaviest candidate; of equal weights the one listed last. None for an empty list.
std::optional<std::size_t> pick_carry_over_source(std::span<const CarryOverCandidate> candidates);
// Whether a source of `source_weight` replaces a target with that login weight (none: no login profile).
bool should_carry_over(std::uint64_t source_weight, std::optional<std::uint64_t> target_weight);

// The route folders of the views that one owner creates.
class WebviewProfiles {
public:
    // The route folder for the label and proxy address. A new proxy route first receives the login of the
    // heaviest sibling proxy route; a failed carry-over is written to standard error and the route folder is
    // returned all the same. Creates nothing unless it carries a login over; refused with the base folder.
    // Safe from any thread.
    Result<std::filesystem::path> prepare(std::string_view label, const std::optional<std::string>& proxy_url,
                                          const FolderInUse& in_use);

private:
    // Serialises the carry-overs of all views; it guards folders on disk, not memory.
    std::mutex migration_lock_;
};

}  // namespace pellora
