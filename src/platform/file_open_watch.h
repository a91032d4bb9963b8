#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/result.h"

namespace pellora {

// Tells whether any process opened one file since the watch began: how Pellora learns that a program it started
// got as far as reading the file it was given. Safe from any thread.
class FileOpenWatch {
public:
    static Result<std::shared_ptr<FileOpenWatch>> watch(const std::filesystem::path& file);
    ~FileOpenWatch();
    FileOpenWatch(const FileOpenWatch&) = delete;
    FileOpenWatch& operator=(const FileOpenWatch&) = delete;

    // True once the file was opened; opens since the watch began are remembered.
    bool opened();

private:
    explicit FileOpenWatch(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
    std::atomic<bool> opened_ = false;
};

}  // namespace pellora
