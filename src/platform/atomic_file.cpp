/*
 * Writes, copies, renames and removes files through POSIX descriptors, wording each errno for the
 * user through write_failure_text or system_error_text. An atomic replacement takes a number from
 * the process-wide sibling_counter, builds a hidden sibling name from it and the process id, then
 * writes, fsyncs, closes and renames that sibling over the target before syncing the folder. The
 * other writers keep the same open, write, fsync, close order and report the first errno that
 * occurred.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace pellora {

std::string system_error_text(int code) {
    // The system's own sentence, in the user's language; its number means nothing to a user.
    return std::strerror(code);
}

Error errno_error() { return Error{system_error_text(errno)}; }

// ENOSPC and EDQUOT share the full-disk sentence, and EACCES and EPERM share the permission one;
// any other code gives the system's sentence after the name.
std::string write_failure_text(int code, const std::filesystem::path& path) {
    const std::string name = path.string();
    switch (code) {
        case ENOSPC:
        case EDQUOT: return "磁盘空间不足，无法写入 " + name + "。请清理该磁盘上的文件，腾出空间后再试。";
        case EROFS: return name + " 所在的磁盘是只读的，无法写入。请把它重新挂载为可写，或换到可写的磁盘后再试。";
        case EACCES:
        case EPERM: return "没有权限写入 " + name + "。请检查它和所在文件夹的所有者与权限（需要当前用户可写）后再试。";
        default: return "无法写入 " + name + "：" + system_error_text(code);
    }
}

// A short write leaves the rest in `bytes` for the next pass, and an interrupted write (EINTR) is
// retried; any other failure returns its errno at once, with part of the data possibly already
// written.
int write_all_or_code(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

Status write_all(int fd, std::string_view bytes) {
    if (const int code = write_all_or_code(fd, bytes); code != 0) return Error{system_error_text(code)};
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, so the current folder stands in for it.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

namespace {

// fetch_add hands each caller, on any thread, a distinct number, so two replacements in one
// process never pick the same sibling.
std::atomic<std::uint64_t> sibling_counter{0};

}  // namespace

// For target "/data/app.json", process 4242, number 7 and suffix ".tmp" the sibling is
// "/data/.app.json.4242.7.tmp".
std::filesystem::path atomic_sibling_path(const std::filesystem::path& target, std::uint64_t number,
                                          std::string_view sibling_suffix) {
    std::string name = target.filename().string();
    return target.parent_path() /
           ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(number) + std::string(sibling_suffix));
}

std::uint64_t take_atomic_sibling_number() { return sibling_counter.fetch_add(1); }

std::uint64_t peek_atomic_sibling_number() { return sibling_counter.load(); }

Status replace_file_through(const std::filesystem::path& sibling, const std::filesystem::path& target,
                            std::string_view bytes, mode_t mode) {
    // O_EXCL also refuses a link planted at the sibling's name.
    int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return Error{write_failure_text(errno, target)};
    // The process umask must not widen or narrow what the caller asked for.
    ::fchmod(fd, mode);
    // Each later step runs only while no earlier one failed, and `failure` keeps the first errno,
    // so the message names the first cause; the close still runs after a failed write or fsync.
    int failure = write_all_or_code(fd, bytes);
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(sibling.c_str(), target.c_str()) != 0) failure = errno;
    // O_EXCL means this call created the sibling, so removing it here never touches another
    // writer's file.
    if (failure != 0) {
        ::unlink(sibling.c_str());
        return Error{write_failure_text(failure, target)};
    }
    sync_folder(target.parent_path());
    return {};
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             std::string_view sibling_suffix, mode_t mode) {
    return replace_file_through(atomic_sibling_path(target, take_atomic_sibling_number(), sibling_suffix), target,
                                bytes, mode);
}

Status create_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    // An existing folder is no error here; the chmod below then narrows only the last folder, and
    // parents keep the mode they were created with.
    std::filesystem::create_directories(folder, error);
    if (error) return Error{write_failure_text(error.value(), folder)};
    if (::chmod(folder.c_str(), 0700) != 0) return Error{write_failure_text(errno, folder)};
    return {};
}

Status write_file_synced(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    // Unlike write_file_atomically, this truncates and writes the file in place; O_NOFOLLOW
    // refuses a symbolic link at the last name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return Error{write_failure_text(errno, path)};
    int failure = write_all_or_code(fd, bytes);
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) return Error{write_failure_text(failure, path)};
    return {};
}

Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without blocking, and only a regular file: a FIFO or a device in its place is never read.
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (source < 0) return errno_error();
    struct stat info {};
    if (::fstat(source, &info) != 0) {
        Error error = errno_error();
        ::close(source);
        return error;
    }
    // Only after this check is O_NONBLOCK cleared, so the copy's reads then wait as ordinary file
    // reads do.
    if (!S_ISREG(info.st_mode)) {
        ::close(source);
        return Error{from.string() + " 不是普通文件"};
    }
    ::fcntl(source, F_SETFL, ::fcntl(source, F_GETFL) & ~O_NONBLOCK);
    // These bits, set-id and sticky bits included, are also applied by fchmod, because open
    // applies the umask and leaves an existing file's mode unchanged.
    const mode_t permissions = info.st_mode & 07777;
    const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, permissions);
    if (target < 0) {
        Error error{write_failure_text(errno, to)};
        ::close(source);
        return error;
    }
    Status copied = ::fchmod(target, permissions) == 0 ? Status{} : Status{errno_error()};
    char buffer[65536];
    // A read of 0 bytes is end of file and ends the loop with `copied` still a success; a read or
    // write failure stores its error, which stops the loop.
    while (copied) {
        const ssize_t count = ::read(source, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) copied = errno_error();
        if (count <= 0) break;
        const int code = write_all_or_code(target, std::string_view(buffer, static_cast<std::size_t>(count)));
        if (code != 0) copied = Error{write_failure_text(code, to)};
    }
    ::close(source);
    // Closing the target can report a delayed write error, which is kept only when no earlier
    // error was.
    if (::close(target) != 0 && copied) copied = errno_error();
    return copied;
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return Error{write_failure_text(errno, to)};
    sync_folder(to.parent_path());
    return {};
}

// For "config.json" this gives "config.json.bad" in the same folder.
std::filesystem::path set_aside_path(const std::filesystem::path& file) {
    std::filesystem::path aside = file;
    aside += ".bad";
    return aside;
}

Status set_aside_damaged_file(const std::filesystem::path& file) {
    return rename_replacing(file, set_aside_path(file));
}

Status remove_file_if_exists(const std::filesystem::path& path) {
    // ENOENT (no such name) and ENOTDIR (a part of the path is not a folder) both mean there is
    // nothing to delete.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
    return errno_error();
}

bool exists_without_following(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool is_regular_file_without_following(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::uint64_t> file_size_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace pellora
