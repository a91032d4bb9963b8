/*
 * Finds where the program's parts and its launcher lie from the executable's location alone, by
 * matching folder names along the path; own_program_parts_folder and own_program_folder_writable
 * apply this to the running executable.
 */
#include "platform/program_layout.h"

#include <unistd.h>

#include <optional>

#include "platform/own_executable.h"

namespace pellora {

std::filesystem::path program_parts_folder(const std::filesystem::path& executable_folder) {
    if (executable_folder.filename() == "bin") {
        std::filesystem::path installed = executable_folder.parent_path() / "lib" / "pellora";
        std::error_code error;
        // The error_code form turns a failed check into false, so the folder beside the executable
        // is used.
        if (std::filesystem::is_directory(installed, error)) return installed;
    }
    return executable_folder;
}

namespace {

// <prefix>/lib/pellora of a user's setup whose version folder holds `executable`, else none.
std::optional<std::filesystem::path> setup_library_folder(const std::filesystem::path& executable) {
    const std::filesystem::path bin = executable.parent_path();
    // The executable must sit at versions/<version>/bin/<name>:
    // /p/lib/pellora/versions/2/bin/pellora gives /p/lib/pellora, and stable_launcher then gives
    // /p/bin/pellora.
    const std::filesystem::path versions = bin.parent_path().parent_path();
    std::filesystem::path library = versions.parent_path();
    if (bin.filename() != "bin" || versions.filename() != "versions" || library.filename() != "pellora" ||
        library.parent_path().filename() != "lib")
        return std::nullopt;
    return library;
}

}  // namespace

std::filesystem::path stable_launcher(const std::filesystem::path& executable) {
    auto library = setup_library_folder(executable);
    if (!library) return executable;
    return library->parent_path().parent_path() / "bin" / executable.filename();
}

std::optional<std::filesystem::path> setup_failure_report(const std::filesystem::path& executable) {
    auto library = setup_library_folder(executable);
    if (!library) return std::nullopt;
    return *library / "install-failed.txt";
}

// access checks with the real user and group IDs.
bool own_program_folder_writable() { return ::access(executable_folder().c_str(), W_OK) == 0; }

std::filesystem::path own_program_parts_folder() { return program_parts_folder(executable_folder()); }

}  // namespace pellora
