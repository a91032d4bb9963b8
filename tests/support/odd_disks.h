#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pellora::testing {

// A folder turned into a disk of its own for one test: a small tmpfs, or the folder bound onto itself read-only.
// Needs the right to mount (root in the test machine); `mounted()` is false otherwise and the test skips.
// Unmounted (lazily, so an open descriptor cannot keep it) when destroyed.
class MountedFolder {
public:
    static MountedFolder tmpfs(const std::filesystem::path& folder, std::size_t bytes) {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        const bool done = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        return MountedFolder(folder, done);
    }
    // The folder's present content stays visible; nothing can be written there any more.
    static MountedFolder read_only(const std::filesystem::path& folder) {
        bool done = ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (done && ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            ::umount2(folder.c_str(), MNT_DETACH);
            done = false;
        }
        return MountedFolder(folder, done);
    }
    MountedFolder(MountedFolder&& other) noexcept : folder_(std::move(other.folder_)), mounted_(other.mounted_) {
        other.mounted_ = false;
    }
    MountedFolder(const MountedFolder&) = delete;
    ~MountedFolder() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }

    bool mounted() const { return mounted_; }

    // Fills the disk to its last byte with one file, so the next write of any size fails with ENOSPC.
    void fill() const {
        const int fd = ::open((folder_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        std::vector<char> block(4096, 'x');
        std::size_t size = block.size();
        // Ever smaller pieces, down to single bytes, until not even one byte fits.
        while (size > 0) {
            if (::write(fd, block.data(), size) < 0 && errno == ENOSPC) size /= 2;
        }
        ::close(fd);
    }

private:
    MountedFolder(std::filesystem::path folder, bool mounted) : folder_(std::move(folder)), mounted_(mounted) {}

    std::filesystem::path folder_;
    bool mounted_;
};

}  // namespace pellora::testing
