#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace pellora {

// How an attempt to read a file ended. Anything but a regular file (a FIFO, a device, a folder, a socket) is never
// read, so nothing can hold the reader up or feed it without end.
enum class FileReadState {
    Read,
    Missing,     // nothing at the name, or a link to nothing
    NotRegular,  // something other than a regular file stands there
    TooLarge,    // a regular file longer than the reader's bound
    Failed,      // the system refused; `error` holds its text
};

// A file opened for reading without waiting on it: no FIFO or device is ever read. Closed when destroyed.
class OpenedFile {
public:
    // Opens `path` (links followed) without blocking, and checks after the open that it is a regular file of at
    // most `bound` bytes. Safe from any thread.
    static OpenedFile open(const std::filesystem::path& path, std::uint64_t bound);
    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&&) = delete;
    OpenedFile(const OpenedFile&) = delete;
    ~OpenedFile();

    FileReadState state() const { return state_; }
    bool ok() const { return state_ == FileReadState::Read; }
    // The system's text when the state is Failed.
    const std::string& error() const { return error_; }
    int descriptor() const { return fd_; }
    std::uint64_t size() const { return size_; }
    // Hands the descriptor (close-on-exec) to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    OpenedFile(FileReadState state, int fd, std::uint64_t size, std::string error)
        : state_(state), fd_(fd), size_(size), error_(std::move(error)) {}

    FileReadState state_;
    int fd_;
    std::uint64_t size_;
    std::string error_;
};

// Whether a folder itself (not a link to one) stands at `path`.
bool is_folder_itself(const std::filesystem::path& path);

// A whole file read within a bound; a file that grows past the bound while it is read counts as TooLarge.
struct BoundedRead {
    FileReadState state = FileReadState::Missing;
    std::string bytes;  // when Read
    std::string error;  // when Failed: the system's text
    bool ok() const { return state == FileReadState::Read; }
};
BoundedRead read_bounded_file(const std::filesystem::path& path, std::uint64_t bound);

// A short Chinese phrase for a state that is not Read ("不是普通文件", "超过 8 MiB 的上限", ...), for notices.
std::string file_read_state_text(const BoundedRead& read, std::uint64_t bound);
// "8 MiB", "512 KiB": a bound as the notices and the README name it.
std::string byte_size_text(std::uint64_t bytes);

// Reads a regular file front to back in pieces of at most `chunk_size` bytes and hands each to `on_chunk`, so a
// large file never sits in memory whole. Anything but a regular file is refused. The error is the system's text.
// Safe from any thread.
Status read_file_in_chunks(const std::filesystem::path& path, const std::function<void(std::string_view)>& on_chunk,
                           std::size_t chunk_size = 1 << 16);

// Reads at most `limit` bytes from the start of a regular file, so a file far longer than expected is never read
// whole. Anything but a regular file is refused. The error is the system's text.
Result<std::string> read_file_start(const std::filesystem::path& path, std::size_t limit);

// A regular file mapped read-only into memory, for checks that need all of it at once without copying it onto
// the heap; the system pages it in and out as needed. Unmapped when destroyed.
class MappedFile {
public:
    static Result<MappedFile> open(const std::filesystem::path& path);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    ~MappedFile();

    std::string_view bytes() const;

private:
    MappedFile(void* address, std::size_t size) : address_(address), size_(size) {}

    void* address_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace pellora
