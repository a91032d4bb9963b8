#include "platform/file_reading.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/atomic_file.h"

namespace pellora {
Status read_file_in_chunks(const std::filesystem::path& path, const std::function<void(std::string_view)>& on_chunk,
                           std::size_t chunk_size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_error();
    std::vector<char> buffer(chunk_size == 0 ? 1 : chunk_size);
    Status result;
    for (;;) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            result = errno_error();
            break;
        }
        if (count == 0) break;
        on_chunk(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
    ::close(fd);
    return result;
}

Result<std::string> read_file_start(const std::filesystem::path& path, std::size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_error();
    std::string bytes(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        ssize_t count = ::read(fd, bytes.data() + filled, limit - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            Error error = errno_error();
            ::close(fd);
            return error;
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    ::close(fd);
    bytes.resize(filled);
    return bytes;
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_error();
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Error error = errno_error();
        ::close(fd);
        return error;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) {
        ::close(fd);
        return MappedFile(nullptr, 0);
    }
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    Error failure = errno_error();
    ::close(fd);
    if (address == MAP_FAILED) return failure;
    ::madvise(address, size, MADV_SEQUENTIAL);
    return MappedFile(address, size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : address_(other.address_), size_(other.size_) {
    other.address_ = nullptr;
    other.size_ = 0;
}

MappedFile::~MappedFile() {
    if (address_ != nullptr) ::munmap(address_, size_);
}

std::string_view MappedFile::bytes() const {
    if (address_ == nullptr) return {};
    return std::string_view(static_cast<const char*>(address_), size_);
}

}  // namespace pellora
