/*
 * Watches one file through a non-blocking inotify descriptor that asks only for opens; opened()
 * reads whatever events wait and latches a flag once any arrived, after which it never reads
 * again.
 */
#include "platform/file_open_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/atomic_file.h"

namespace pellora {

Result<std::shared_ptr<FileOpenWatch>> FileOpenWatch::watch(const std::filesystem::path& file) {
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) return errno_error();
    if (::inotify_add_watch(descriptor, file.c_str(), IN_OPEN) < 0) {
        // The error is taken before close, which may change errno; the fresh descriptor is closed
        // so a failed watch leaves nothing open.
        Error error = errno_error();
        ::close(descriptor);
        return error;
    }
    return std::shared_ptr<FileOpenWatch>(new FileOpenWatch(descriptor));
}

FileOpenWatch::~FileOpenWatch() { ::close(descriptor_); }

bool FileOpenWatch::opened() {
    if (opened_) return true;
    // Any event at all is an open: it is the only one asked for.
    alignas(inotify_event) std::array<char, 4096> events{};
    if (::read(descriptor_, events.data(), events.size()) > 0) opened_ = true;
    return opened_;
}

}  // namespace pellora
