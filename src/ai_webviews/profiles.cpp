/*
 * Decides where each AI view keeps its browser profile and moves a sign-in between proxy route
 * folders. A view's folder is the base, the label's folder name and a route key, "direct" or a
 * hash of the proxy address. WebviewProfiles::prepare, under one mutex, weighs sibling proxy route
 * folders by the bytes of their cookie records and picks the heaviest. When should_carry_over
 * agrees, it copies that folder beside the target with copy_profile_tree and swaps it in, keeping
 * any old target as a backup. remove_webview_profile deletes a root's other entries but spares the
 * kept folder and folders in use.
 */
#include "ai_webviews/profiles.h"

#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <vector>

#include "ai_webviews/cookie_database.h"
#include "platform/ascii_text.h"
#include "platform/atomic_file.h"
#include "platform/user_folders.h"
#include "platform/utf8_text.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

// The limit is tested before each append, so a name can reach exactly 80 bytes.
constexpr std::size_t label_folder_limit = 80;
// The engine's caches live in one folder of the route folder; a database's shared-memory index is rebuilt from
// its write-ahead log when the copy is first opened, and a stale one must not travel with it.
constexpr std::string_view shared_memory_suffix = "-shm";

std::string_view trim_blanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Whether the path's own metadata can be read; a link counts as itself.
bool exists_as_entry(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

// Comparison is lexical only: "a/./b" equals "a/b", but a link and its target, or a relative and
// an absolute spelling, do not match.
bool same_folder(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// A link to a folder is not a plain folder here, so it is never a carry-over candidate and is
// removed as a link, not followed.
bool is_plain_folder(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::directory && !error;
}

// Copies the login of `source` into a fresh migration folder and moves it into place as `target`.
Status carry_over(const fs::path& source, std::uint64_t source_weight, const fs::path& target) {
    // The copy goes to a new sibling name first, so a partial copy never stands in for the target.
    fs::path migration = free_backup_path(target, "migration");
    RETURN_IF_ERROR(copy_profile_tree(source, migration));
    ::chmod(migration.c_str(), 0700);
    // The copy must weigh exactly what the source weighed when chosen; otherwise the migration
    // folder stays on disk and the call fails.
    auto copied_weight = login_cookie_size(migration);
    if (!copied_weight || *copied_weight != source_weight)
        return Error{"copied WebView profile cookie database is incomplete"};
    std::error_code error;
    if (!exists_as_entry(target)) {
        fs::rename(migration, target, error);
        if (error) return Error{error.message()};
        return {};
    }
    // The old target is renamed aside first and stays as the backup on success; if moving the copy
    // in fails, the backup is renamed back, that error ignored.
    fs::path backup = free_backup_path(target, "pre-migration-backup");
    fs::rename(target, backup, error);
    if (error) return Error{error.message()};
    fs::rename(migration, target, error);
    if (error) {
        std::error_code ignored;
        fs::rename(backup, target, ignored);
        return Error{error.message()};
    }
    return {};
}

}  // namespace

Result<fs::path> webview_profile_base() {
    auto base = own_or_private_temp_folder(local_app_data_folder());
    RETURN_IF_ERROR(base);
    return base.value() / "ai-webviews";
}

// A non-ASCII character counts once through its lead byte: "Café Chat" gives "caf-chat", since the
// é becomes a hyphen that the space does not repeat.
std::string profile_label_folder_name(std::string_view label) {
    std::string name;
    for (char c : label) {
        if (name.size() >= label_folder_limit) break;
        if (c >= '0' && c <= '9') {
            name.push_back(c);
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            name.push_back(static_cast<char>(c | 0x20));
        } else if (static_cast<unsigned char>(c) >= 0x80 && (static_cast<unsigned char>(c) & 0xc0) == 0x80) {
            // A continuation byte belongs to the character whose first byte already counted.
        } else if (!name.empty() && name.back() != '-') {
            name.push_back('-');
        }
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    return name.empty() ? "default" : name;
}

Result<fs::path> webview_profile_root(std::string_view label) {
    auto base = webview_profile_base();
    RETURN_IF_ERROR(base);
    return base.value() / profile_label_folder_name(label);
}

std::string webview_profile_key(const std::optional<std::string>& proxy_url) {
    if (!proxy_url) return "direct";
    std::string_view address = trim_blanks(*proxy_url);
    if (address.empty()) return "direct";
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : address) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char digits[17];
    // %016llx pads to 16 digits, so every key is 22 bytes, the shape is_proxy_profile_name
    // accepts.
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("proxy-") + digits;
}

std::optional<std::uint64_t> login_cookie_size(const fs::path& route_folder) {
    return cookie_record_bytes(route_folder / cookie_database_name);
}

bool is_proxy_profile_name(std::string_view name) {
    // Upper-case hex digits are accepted, although webview_profile_key writes only lower case.
    if (name.size() != 22 || !name.starts_with("proxy-")) return false;
    for (char c : name.substr(6))
        if (!is_hex_digit(c)) return false;
    return true;
}

fs::path free_backup_path(const fs::path& base, std::string_view word) {
    fs::path parent = base.has_parent_path() ? base.parent_path() : fs::path(".");
    std::string name = base.filename().string();
    if (name.empty() || !is_valid_utf8(name)) name = "proxy-profile";
    for (std::uint32_t counter = 1;; ++counter) {
        fs::path candidate = parent / (name + "-" + std::string(word) + "-" + std::to_string(counter));
        // The loop ends at UINT32_MAX with that candidate even if it exists; with "x-migration-1"
        // taken, "x-migration-2" is returned.
        if (!exists_as_entry(candidate) || counter == UINT32_MAX) return candidate;
    }
}

Status copy_profile_tree(const fs::path& source, const fs::path& destination) {
    std::error_code error;
    fs::create_directories(destination, error);
    if (error) return Error{error.message()};
    fs::directory_iterator entries(source, error);
    if (error) return Error{error.message()};
    // An increment error lands in `error` and is checked at the top of the next pass and once more
    // after the loop.
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) return Error{error.message()};
        const fs::directory_entry& entry = *entries;
        std::string name = entry.path().filename().string();
        // A name that is not valid UTF-8 skips the cache and shared-memory rules, so such an entry
        // is copied unless it is a link.
        bool checked_name = is_valid_utf8(name);
        fs::file_status status = entry.symlink_status(error);
        if (error) return Error{error.message()};
        if (status.type() == fs::file_type::symlink) continue;
        bool folder = status.type() == fs::file_type::directory;
        if (checked_name && folder && name == profile_cache_folder_name) continue;
        if (checked_name && !folder && name.ends_with(shared_memory_suffix)) continue;
        if (folder) {
            RETURN_IF_ERROR(copy_profile_tree(entry.path(), destination / entry.path().filename()));
            continue;
        }
        RETURN_IF_ERROR(copy_file_replacing(entry.path(), destination / entry.path().filename()));
    }
    if (error) return Error{error.message()};
    return {};
}

Status remove_webview_profile(const fs::path& root, const fs::path& keep, const FolderInUse& in_use) {
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error == std::errc::no_such_file_or_directory) return {};
    if (error) return Error{error.message()};
    // Collect first: deleting while iterating would skip entries.
    std::vector<fs::directory_entry> doomed;
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) return Error{error.message()};
        // An empty in_use callback spares nothing; keep is matched lexically, as same_folder does.
        if (same_folder(entries->path(), keep) || (in_use && in_use(entries->path()))) continue;
        doomed.push_back(*entries);
    }
    if (error) return Error{error.message()};
    for (const auto& entry : doomed) {
        // A link is removed alone, never its target. The first failure stops the loop, leaving
        // entries already deleted.
        if (is_plain_folder(entry)) {
            fs::remove_all(entry.path(), error);
        } else {
            fs::remove(entry.path(), error);
        }
        if (error) return Error{error.message()};
    }
    return {};
}

std::optional<std::size_t> pick_carry_over_source(std::span<const CarryOverCandidate> candidates) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (!best || candidates[i].weight >= candidates[*best].weight) best = i;
    return best;
}

// Sources under 1024 bytes never win. With no target jar, any qualifying source is copied. A
// target of 1024 bytes or less yields only to one 512 heavier: 1000 needs 1512; 2000 is never
// replaced.
bool should_carry_over(std::uint64_t source_weight, std::optional<std::uint64_t> target_weight) {
    if (source_weight < login_cookie_minimum_bytes) return false;
    if (!target_weight) return true;
    return *target_weight <= login_cookie_minimum_bytes &&
           source_weight >= *target_weight + login_replacement_margin_bytes;
}

Result<fs::path> WebviewProfiles::prepare(std::string_view label, const std::optional<std::string>& proxy_url,
                                          const FolderInUse& in_use) {
    auto resolved = webview_profile_root(label);
    RETURN_IF_ERROR(resolved);
    const fs::path& root = resolved.value();
    fs::path target = root / webview_profile_key(proxy_url);
    // Without a non-blank proxy address there is nothing to carry over, so no sibling folder is
    // read.
    if (!proxy_url || trim_blanks(*proxy_url).empty()) return target;

    Status carried;
    {
        // Held through scan, choice and swap, so two prepare calls on this object never move
        // folders at the same time.
        std::lock_guard lock(migration_lock_);
        // A folder a live view runs on is never moved aside.
        if (in_use && in_use(target)) return target;
        std::error_code error;
        fs::directory_iterator entries(root, error);
        // An unreadable root means no carry-over; an error while iterating ends the scan with the
        // candidates found so far.
        if (error) return target;
        std::vector<CarryOverCandidate> candidates;
        for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
            if (error) break;
            const fs::directory_entry& entry = *entries;
            // Only plain folders other than the target, named like proxy route keys and with a
            // readable cookie jar, are weighed; "direct" is never a source.
            if (!is_plain_folder(entry) || same_folder(entry.path(), target)) continue;
            std::string name = entry.path().filename().string();
            if (!is_valid_utf8(name) || !is_proxy_profile_name(name)) continue;
            if (auto weight = login_cookie_size(entry.path())) candidates.push_back({entry.path(), *weight});
        }
        auto source = pick_carry_over_source(candidates);
        if (!source || !should_carry_over(candidates[*source].weight, login_cookie_size(target))) return target;
        carried = carry_over(candidates[*source].folder, candidates[*source].weight, target);
    }
    // Printed after the lock is released, so a slow error stream never holds up other views.
    if (!carried)
        std::cerr << "failed to restore AI WebView login profile for " << label << ": " << carried.error() << std::endl;
    return target;
}

}  // namespace pellora
