/*
 * Finds the running executable through the /proc/self/exe link; its folder falls back to the
 * working folder when the link cannot be read.
 */
#include "platform/own_executable.h"

namespace pellora {

Result<std::filesystem::path> current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return Error{"无法确定程序路径：" + error.message()};
    return path;
}

std::filesystem::path executable_folder() {
    auto self = current_executable();
    if (!self) return std::filesystem::current_path();
    return self.value().parent_path();
}

}  // namespace pellora
