/*
 * Writes a file beside its target and then moves it into place without replacing anything. create
 * clears the name and opens it exclusively, write appends, and sync_and_close flushes before
 * closing, so rename_without_replacing then puts complete bytes in place. Each failing step stores
 * its errno through failed, for last_error.
 */
#include "platform/partial_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"

namespace pellora {

Status PartialFile::failed(int code) {
    last_error_ = code;
    return Error{system_error_text(code)};
}

Status PartialFile::create(mode_t mode) {
    close();
    ::unlink(path_.c_str());
    // O_EXCL makes the open fail with EEXIST if anything reappeared at the name after the unlink,
    // instead of reusing it.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd_ < 0) return failed(errno);
    return {};
}

Status PartialFile::write(std::string_view bytes) {
    if (fd_ < 0) return failed(EBADF);
    if (const int code = write_all_or_code(fd_, bytes); code != 0) return failed(code);
    return {};
}

Status PartialFile::sync_and_close() {
    if (fd_ < 0) return failed(EBADF);
    int code = ::fsync(fd_) != 0 ? errno : 0;
    const int result = ::close(fd_);
    // Cleared even when close fails, so the descriptor is never closed twice; an fsync error wins
    // over a close error.
    fd_ = -1;
    if (result != 0 && code == 0) code = errno;
    if (code != 0) return failed(code);
    return {};
}

bool PartialFile::still_in_place() const {
    struct stat info {};
    return fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_nlink > 0;
}

void PartialFile::remove() {
    close();
    ::unlink(path_.c_str());
}

void PartialFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<bool> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return false;
        if (errno != EINVAL && errno != ENOSYS) return errno_error();
        // A file system without the flag: a hard link fails the same way when the name is taken.
        if (::link(from.c_str(), to.c_str()) != 0) {
            if (errno == EEXIST) return false;
            return errno_error();
        }
        ::unlink(from.c_str());
    }
    sync_folder(to.parent_path());
    return true;
}

}  // namespace pellora
