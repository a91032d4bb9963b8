/*
 * Reads files while refusing anything that is not a regular file: OpenedFile::open opens without
 * blocking and checks the opened descriptor's type and size, and the readers below build on it.
 * read_bounded_file reads a whole file within a bound, read_file_in_chunks and read_file_start
 * stream or cap a read, and MappedFile maps one read-only; these last three open through
 * open_regular, take the descriptor out of its OpenedFile and close it themselves on every path.
 */
#include "platform/file_reading.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "platform/atomic_file.h"

namespace pellora {

OpenedFile OpenedFile::open(const std::filesystem::path& path, std::uint64_t bound) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOCTTY: a terminal never becomes ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Refusals are sorted by errno: no such name is Missing, ENXIO, ENODEV and EISDIR count as
        // something other than a regular file, and any other errno becomes Failed with the
        // system's text.
        if (errno == ENOENT || errno == ENOTDIR) return OpenedFile(FileReadState::Missing, -1, 0, {});
        if (errno == ENXIO || errno == ENODEV || errno == EISDIR)
            return OpenedFile(FileReadState::NotRegular, -1, 0, {});
        return OpenedFile(FileReadState::Failed, -1, 0, system_error_text(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        std::string error = system_error_text(errno);
        ::close(fd);
        return OpenedFile(FileReadState::Failed, -1, 0, std::move(error));
    }
    // The type is checked on the opened descriptor, so what is judged is what would be read, even
    // if the name changes meanwhile.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return OpenedFile(FileReadState::NotRegular, -1, 0, {});
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > bound) {
        ::close(fd);
        return OpenedFile(FileReadState::TooLarge, -1, size, {});
    }
    // Reads of a regular file never wait anyway; clearing the flag keeps every later read plain.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return OpenedFile(FileReadState::Read, fd, size, {});
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : state_(other.state_), fd_(other.fd_), size_(other.size_), error_(std::move(other.error_)) {
    // The moved-from object gives up the descriptor so only one destructor closes it.
    other.fd_ = -1;
}

OpenedFile::~OpenedFile() {
    if (fd_ >= 0) ::close(fd_);
}

BoundedRead read_bounded_file(const std::filesystem::path& path, std::uint64_t bound) {
    OpenedFile file = OpenedFile::open(path, bound);
    if (!file.ok()) return BoundedRead{file.state(), {}, file.error()};
    std::string bytes;
    // One byte past the bound tells a file that grew while it was read.
    const std::uint64_t wanted = std::min<std::uint64_t>(bound, std::numeric_limits<std::size_t>::max() - 1) + 1;
    // Room for one byte beyond the stated size: with bound 10 and a 4-byte file the buffer holds
    // 5; if the file grew, the full buffer doubles to 10, then is capped at 11, and 11 bytes read
    // exceed the bound.
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file.size() + 1, wanted)));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() >= wanted) break;
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, wanted)));
        }
        const ssize_t count = ::read(file.descriptor(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return BoundedRead{FileReadState::Failed, {}, system_error_text(errno)};
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > bound) return BoundedRead{FileReadState::TooLarge, {}, {}};
    bytes.resize(filled);
    return BoundedRead{FileReadState::Read, std::move(bytes), {}};
}

bool is_folder_itself(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string byte_size_text(std::uint64_t bytes) {
    constexpr std::uint64_t KIB = 1024;
    constexpr std::uint64_t MIB = KIB * 1024;
    // Only exact multiples take a unit: 8388608 gives "8 MiB", 524288 gives "512 KiB", and 1536
    // stays "1536 字节".
    if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    if (bytes >= KIB && bytes % KIB == 0) return std::to_string(bytes / KIB) + " KiB";
    return std::to_string(bytes) + " 字节";
}

std::string file_read_state_text(const BoundedRead& read, std::uint64_t bound) {
    switch (read.state) {
        case FileReadState::Read: return "已读取";
        case FileReadState::Missing: return "不存在";
        case FileReadState::NotRegular: return "不是普通文件（可能是管道、设备或文件夹）";
        case FileReadState::TooLarge: return "超过 " + byte_size_text(bound) + " 的上限";
        case FileReadState::Failed: return "无法读取（" + read.error + "）";
    }
    return {};
}

namespace {

// An open of a regular file for the readers below, the error worded as theirs always was.
Result<int> open_regular(const std::filesystem::path& path) {
    // The largest bound makes the size check pass for every regular file, so TooLarge never comes
    // back from this open.
    OpenedFile file = OpenedFile::open(path, std::numeric_limits<std::uint64_t>::max());
    switch (file.state()) {
        case FileReadState::Read: break;
        case FileReadState::Missing: return Error{system_error_text(ENOENT)};
        case FileReadState::Failed: return Error{file.error()};
        case FileReadState::NotRegular:
        case FileReadState::TooLarge: return Error{"不是普通文件"};
    }
    // Released so OpenedFile's destructor leaves it open; each caller below closes it on every
    // path.
    return file.release();
}

}  // namespace

Status read_file_in_chunks(const std::filesystem::path& path, const std::function<void(std::string_view)>& on_chunk,
                           std::size_t chunk_size) {
    auto opened = open_regular(path);
    RETURN_IF_ERROR(opened);
    const int fd = opened.value();
    // A zero chunk size would make every read ask for zero bytes, which returns 0 and ends the
    // loop at once, so one byte is used instead.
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
        // Chunks may be shorter than chunk_size; the view points into the buffer and is valid only
        // during the call.
        on_chunk(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
    ::close(fd);
    return result;
}

Result<std::string> read_file_start(const std::filesystem::path& path, std::size_t limit) {
    auto opened = open_regular(path);
    RETURN_IF_ERROR(opened);
    const int fd = opened.value();
    // A limit of 0 reads nothing and returns an empty string.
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
    auto opened = open_regular(path);
    RETURN_IF_ERROR(opened);
    const int fd = opened.value();
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Error error = errno_error();
        ::close(fd);
        return error;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file gets no mapping and bytes() answers an empty
    // view.
    if (size == 0) {
        ::close(fd);
        return MappedFile(nullptr, 0);
    }
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // errno is taken before close, which may change it.
    Error failure = errno_error();
    ::close(fd);
    if (address == MAP_FAILED) return failure;
    ::madvise(address, size, MADV_SEQUENTIAL);
    return MappedFile(address, size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : address_(other.address_), size_(other.size_) {
    // The moved-from object forgets the mapping so munmap runs once.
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
