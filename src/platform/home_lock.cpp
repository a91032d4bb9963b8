/*
 * Keeps one program per home with an exclusive, non-blocking flock on a lock file in the settings
 * folder. The folder is created private first. The open descriptor is the lock: HomeLock owns it,
 * a move hands it over and leaves -1 behind, and closing it releases the lock. take_home_lock
 * reports whether this process holds the lock, whether another already does, or why the file could
 * not be locked.
 */
#include "platform/home_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/atomic_file.h"

namespace pellora {

HomeLock::HomeLock(HomeLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

HomeLock& HomeLock::operator=(HomeLock&& other) noexcept {
    // A self-move is skipped, since closing first would drop the lock this object still holds.
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

HomeLock::~HomeLock() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::filesystem::path HomeLock::file_in(const std::filesystem::path& folder) { return folder / "pellora.lock"; }

HomeLockAttempt take_home_lock(const std::filesystem::path& folder) {
    if (Status made = create_private_folder(folder); !made) return {std::move(made).take_error()};
    const std::filesystem::path file = HomeLock::file_in(folder);
    // Close-on-exec: a started process (the core, the engine's) that kept the descriptor would keep the home
    // locked after this program ended.
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (descriptor < 0) return {Error{file.string() + "：" + system_error_text(errno)}};
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(descriptor);
        // EWOULDBLOCK from a non-blocking flock means another open file description already holds
        // the lock.
        if (error == EWOULDBLOCK) return {HomeHeld{}};
        return {Error{file.string() + "：" + system_error_text(error)}};
    }
    return {HomeLock(descriptor)};
}

}  // namespace pellora
