#include "downloads/launcher_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/content_types.h"

namespace pellora {
namespace {

// Lower case, without the dot.
constexpr std::array launcher_extensions = {
    // Desktop launchers and links.
    "desktop", "directory", "lnk", "url", "webloc", "service",
    // Shell and other scripts the desktop may run with their interpreter.
    "sh", "bash", "zsh", "ksh", "csh", "tcsh", "fish", "command", "tool", "run", "py", "pyw", "pyc", "pyo", "pyz", "pl",
    "pm", "rb", "php", "lua", "tcl", "awk", "js", "mjs", "jse", "vbs", "vbe", "wsf", "wsh", "ps1", "psm1", "bat", "cmd",
    "hta", "scpt", "applescript",
    // Programs, libraries and bundles.
    "jar", "jnlp", "appimage", "exe", "com", "scr", "pif", "cpl", "msi", "msp", "msc", "dll", "so", "bin", "elf", "out",
    "x86_64", "x86", "i386", "aarch64", "app", "dmg", "pkg",
    // Packages and installers.
    "deb", "rpm", "apk", "snap", "flatpak", "flatpakref", "flatpakrepo", "xpi", "crx", "reg", "inf"};

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_launcher_extension(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension;
    for (char c : file_name.substr(dot + 1)) extension.push_back(lower_ascii(c));
    for (std::string_view known : launcher_extensions)
        if (extension == known) return true;
    return false;
}

bool has_launcher_content(std::string_view bytes) {
    bytes = bytes.substr(0, LAUNCHER_SNIFF_BYTES);
    // A byte-order mark in front of the interpreter line still leaves it an interpreter line to some loaders.
    std::string_view start = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    if (start.starts_with("#!") ||
        start.starts_with("\x7F"
                          "ELF") ||
        start.starts_with("MZ"))
        return true;
    return bytes.find("[Desktop Entry]") != std::string_view::npos;
}

}  // namespace

bool is_launcher_kind(std::string_view file_name, std::string_view first_bytes, bool executable_bit) {
    first_bytes = first_bytes.substr(0, LAUNCHER_SNIFF_BYTES);
    return executable_bit || has_launcher_extension(file_name) || has_launcher_content(first_bytes) ||
           content_type_launches(file_name, first_bytes);
}

bool is_launcher_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return true;
    struct stat info {};
    std::string bytes;
    bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (readable) {
        bytes.resize(LAUNCHER_SNIFF_BYTES);
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got < 0) {
                readable = false;
                break;
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        bytes.resize(filled);
    }
    ::close(fd);
    if (!readable) return true;
    // The type the desktop itself will choose the file's handler by, from the file as it is now.
    if (file_content_type_launches(path)) return true;
    return is_launcher_kind(path.filename().string(), bytes, (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0);
}

}  // namespace pellora
