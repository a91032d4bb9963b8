#pragma once

#include <filesystem>
#include <memory>
#include <variant>

#include "platform/result.h"

namespace pellora {

// One program per home: an advisory lock on a file of the settings folder, held for the life of the process. It
// holds without a session bus, and the kernel lets it go when the process ends however it ends.
class HomeLock {
public:
    HomeLock(const HomeLock&) = delete;
    HomeLock& operator=(const HomeLock&) = delete;
    HomeLock(HomeLock&& other) noexcept;
    HomeLock& operator=(HomeLock&& other) noexcept;
    ~HomeLock();

    // The lock's file in `folder` (made private when missing).
    static std::filesystem::path file_in(const std::filesystem::path& folder);

private:
    friend struct HomeLockAttempt take_home_lock(const std::filesystem::path& folder);
    explicit HomeLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

// Another program of this home holds the lock.
struct HomeHeld {};

// What trying the lock came to: this program holds it, another does, or the folder could not carry a lock (a
// read-only or foreign folder), with the reason.
struct HomeLockAttempt {
    std::variant<HomeLock, HomeHeld, Error> outcome;
};

// Takes the lock without waiting. Any thread.
HomeLockAttempt take_home_lock(const std::filesystem::path& folder);

}  // namespace pellora
