#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace pellora {

// Replaces `target` with `bytes` so that a reader sees either the old or the new file, never a torn one:
// write a sibling, fsync it, rename it over the target, fsync the folder. The target is never deleted first.
// A failure is worded by write_failure_text for the target.
// The sibling ".<name>.<pid>.<n><sibling_suffix>" is created exclusively with `mode` (0600 for files holding
// secrets), so concurrent writers never share one and a link planted at its name is refused; the last rename
// wins. Safe from any thread.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             std::string_view sibling_suffix = ".tmp", mode_t mode = 0600);

// The sibling a replacement of `target` writes first: ".<name>.<pid>.<number><suffix>".
std::filesystem::path atomic_sibling_path(const std::filesystem::path& target, std::uint64_t number,
                                          std::string_view sibling_suffix = ".tmp");
// Takes the next sibling number; every replacement in the process draws from this one counter.
std::uint64_t take_atomic_sibling_number();
// The number the next replacement will take (for diagnostics and tests; another writer may take it first).
std::uint64_t peek_atomic_sibling_number();

// `write_file_atomically` through a sibling the caller named. A sibling that already exists is refused and left
// alone; one this call created is removed again on failure.
Status replace_file_through(const std::filesystem::path& sibling, const std::filesystem::path& target,
                            std::string_view bytes, mode_t mode = 0600);

// Writes all of `bytes` to the descriptor, retrying short writes; the error is the system's text.
Status write_all(int fd, std::string_view bytes);
// The same, answering 0 or the errno of the write that failed.
int write_all_or_code(int fd, std::string_view bytes);

// Flushes a folder's entries (after a rename into it); failures are ignored, the rename already happened.
void sync_folder(const std::filesystem::path& folder);

// Creates `folder` (and missing parents) and makes sure the folder itself is private (0700).
Status create_private_folder(const std::filesystem::path& folder);

// Creates or truncates `path` (a link planted at its name is refused), writes all of `bytes`, flushes them to the
// disk and closes the file; the file is closed in every case and nothing is deleted.
Status write_file_synced(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);
// Copies the bytes and permission bits of the file `from` to `to`, created or truncated (a link planted at `to` is
// refused), in pieces, through descriptors that no started process inherits.
Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames `from` over `to`, replacing what stands there, then flushes the folder's entries.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// The name a damaged file is set aside under, so the user can still look at it: "<name>.bad" beside it.
std::filesystem::path set_aside_path(const std::filesystem::path& file);
// Moves `file` itself (a link is moved, never followed) to set_aside_path, replacing one set aside before, and
// flushes the folder so the move outlasts a crash. A failure is worded by write_failure_text for the new name.
Status set_aside_damaged_file(const std::filesystem::path& file);
// Deletes a file; a name that is not there (or whose folder is not) counts as success.
Status remove_file_if_exists(const std::filesystem::path& path);
// Whether anything stands at `path` itself (a dangling link counts), and whether it is a regular file itself.
bool exists_without_following(const std::filesystem::path& path);
bool is_regular_file_without_following(const std::filesystem::path& path);
// The size of the file `path` names (following links); none when it cannot be asked.
std::optional<std::uint64_t> file_size_of(const std::filesystem::path& path);

// Why a write of `path` (a file, or the folder it goes into) failed, in Chinese: a full disk, a read-only disk and
// a missing permission name the file or folder and say what the user can do; any other failure gives the
// system's sentence with the name.
std::string write_failure_text(int code, const std::filesystem::path& path);

// The text of errno `code` as the system words it.
std::string system_error_text(int code);
// That text for the current errno, as an error.
Error errno_error();

}  // namespace pellora
