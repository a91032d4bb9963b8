#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pellora {

// Reads a file front to back in pieces of at most `chunk_size` bytes and hands each to `on_chunk`, so a large
// file never sits in memory whole. The error is the system's text. Safe from any thread.
Status read_file_in_chunks(const std::filesystem::path& path, const std::function<void(std::string_view)>& on_chunk,
                           std::size_t chunk_size = 1 << 16);

// Reads at most `limit` bytes from the start of a file, so a file far longer than expected is never read whole.
// The error is the system's text.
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
