#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "platform/result.h"

namespace pellora {

// A file that a transfer writes beside its target before it is put in place. One owner; not shared between
// threads. Errors are the system's text.
class PartialFile {
public:
    explicit PartialFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~PartialFile() { close(); }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Creates the file empty: whatever stands at its name goes first, and a link planted there is never followed.
    Status create(mode_t mode = 0666);
    bool is_open() const { return fd_ >= 0; }
    // Writes all of `bytes`, retrying short writes.
    Status write(std::string_view bytes);
    // Flushes every byte to the disk (fsync) and closes the file, so that what is renamed into place survives a
    // power cut.
    Status sync_and_close();
    // Closes and deletes the file; errors are ignored.
    void remove();
    const std::filesystem::path& path() const { return path_; }
    // False once the open file has no name left: it, or the folder it was in, was removed meanwhile.
    bool still_in_place() const;
    // The system's error number of the last step that failed, for a text that says what to do about it.
    int last_error() const { return last_error_; }

private:
    void close();
    Status failed(int code);

    std::filesystem::path path_;
    int fd_ = -1;
    int last_error_ = 0;
};

// Renames `from` to `to` only when nothing stands at `to`, then flushes the folder's entries. False, with nothing
// changed, when `to` exists (another program may have made it meanwhile; it is never replaced).
Result<bool> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace pellora
