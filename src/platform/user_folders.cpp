#include "platform/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "build_config.h"
#include "platform/atomic_file.h"
#include "platform/file_reading.h"

namespace pellora {
namespace {

std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
        return std::filesystem::path(entry->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback_below_home) {
    if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / fallback_below_home;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_folder() {
    auto base = xdg_folder("XDG_CONFIG_HOME", ".config");
    if (!base) return std::nullopt;
    return *base / build_config::identifier;
}

std::optional<std::filesystem::path> local_app_data_folder() {
    auto base = xdg_folder("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base / build_config::identifier;
}

Result<std::filesystem::path> private_temp_folder(std::string_view name) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder = (tmp && *tmp == '/') ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
    folder /= std::string(name);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Error{system_error_text(errno)};
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return Error{system_error_text(errno)};
    // A folder planted by someone else in a shared temporary folder must never receive our files.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return Error{"临时文件夹不属于当前用户：" + folder.string()};
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return Error{system_error_text(errno)};
    return folder;
}

Result<std::filesystem::path> own_or_private_temp_folder(const std::optional<std::filesystem::path>& own) {
    if (own) return *own;
    return private_temp_folder("Pellora");
}

namespace {

// user-dirs.dirs is a few lines; what lies beyond this is not read.
constexpr std::size_t LONGEST_USER_DIRS = std::size_t{64} * 1024;

// The XDG_DOWNLOAD_DIR line of user-dirs.dirs, "$HOME" expanded; none when the file has no usable one.
std::optional<std::filesystem::path> configured_downloads_folder(const std::filesystem::path& config,
                                                                 const std::filesystem::path& home) {
    auto text = read_file_start(config / "user-dirs.dirs", LONGEST_USER_DIRS);
    if (!text) return std::nullopt;
    std::istringstream dirs(text.value());
    std::string line;
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_DOWNLOAD_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
        if (value.empty() || value.front() != '/') return std::nullopt;
        return std::filesystem::path(value);
    }
    return std::nullopt;
}

// Whether `folder` is the home folder or one that holds it, once links, "." and ".." are resolved.
bool is_home_or_above(const std::filesystem::path& folder, const std::filesystem::path& home) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (error) return true;
    const std::filesystem::path resolved_home = std::filesystem::weakly_canonical(home, error);
    if (error) return true;
    auto home_part = resolved_home.begin();
    for (auto part = resolved.begin(); part != resolved.end(); ++part, ++home_part) {
        if (part->empty()) continue;  // the empty last element of a path that ends in a separator
        if (home_part == resolved_home.end() || *part != *home_part) return false;
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> user_downloads_folder() {
    auto config = xdg_folder("XDG_CONFIG_HOME", ".config");
    auto home = home_folder();
    if (!home) return std::nullopt;
    if (config) {
        // A folder reset to home (or above it) would make every saved file land among the user's dotfiles.
        if (auto configured = configured_downloads_folder(*config, *home);
            configured && !is_home_or_above(*configured, *home))
            return configured;
    }
    // "Downloads" may itself be a link to home (or above it), which is just as bad.
    std::filesystem::path fallback = *home / "Downloads";
    if (is_home_or_above(fallback, *home)) return std::nullopt;
    return fallback;
}

}  // namespace pellora
