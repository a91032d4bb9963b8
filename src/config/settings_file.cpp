#include "config/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "config/app_config_json.h"
#include "config/settings_changes.h"
#include "platform/atomic_file.h"
#include "platform/user_folders.h"

namespace pellora {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

}  // namespace

Result<std::filesystem::path> resolve_config_path() {
    if (auto folder = roaming_app_data_folder()) return *folder / "config.json";
    auto fallback = private_temp_folder("Pellora");
    if (!fallback) return std::move(fallback).take_error();
    return fallback.value() / "config.json";
}

std::optional<std::filesystem::path> config_path() {
    auto path = resolve_config_path();
    if (!path) return std::nullopt;
    return std::move(path).value();
}

namespace {

// Nothing there is the normal first run; anything else that cannot be read is worth keeping.
bool something_stands_at(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

// Only one mark is skipped; a second one makes the document invalid.
Result<AppConfig> parse_whole_file(const std::filesystem::path& path, bool& unreadable) {
    auto content = read_whole_file(path);
    if (!content) {
        unreadable = true;
        return std::move(content).take_error();
    }
    std::string_view document = content.value();
    if (document.starts_with(BYTE_ORDER_MARK)) document.remove_prefix(BYTE_ORDER_MARK.size());
    return parse_app_config(document);
}

// The nodes only checked, the file read piece by piece: a change that replaces thousands of nodes then holds
// neither the old ones nor the file's megabytes beside the new nodes and the new text.
Result<AppConfig> parse_file_in_pieces(const std::filesystem::path& path, bool& unreadable) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        unreadable = true;
        return errno_error();
    }
    std::vector<char> buffer(std::size_t{64} * 1024);
    bool opening = true;
    const JsonPieces next_piece = [&]() -> Result<std::string_view> {
        for (;;) {
            const ssize_t count = ::read(fd, buffer.data(), buffer.size());
            if (count < 0) {
                if (errno == EINTR) continue;
                return errno_error();
            }
            std::string_view piece(buffer.data(), static_cast<std::size_t>(count));
            if (opening) {
                opening = false;
                if (piece.starts_with(BYTE_ORDER_MARK)) {
                    piece.remove_prefix(BYTE_ORDER_MARK.size());
                    if (piece.empty()) continue;
                }
            }
            return piece;
        }
    };
    auto parsed = parse_app_config_pieces(next_piece, StoredNodes::CheckedOnly);
    ::close(fd);
    return parsed;
}

}  // namespace

LoadedConfig load_config_reporting(const std::filesystem::path& path, StoredNodes stored_nodes) {
    LoadedConfig loaded;
    bool unreadable = false;
    auto parsed =
        stored_nodes == StoredNodes::Kept ? parse_whole_file(path, unreadable) : parse_file_in_pieces(path, unreadable);
    if (parsed)
        loaded.config = std::move(parsed).value();
    else
        loaded.unusable_file_present = !unreadable || something_stands_at(path);
    repair_ai_order(loaded.config.ai_order);
    return loaded;
}

AppConfig load_config(const std::filesystem::path& path) { return load_config_reporting(path).config; }

AppConfig load_config() {
    auto path = config_path();
    if (!path) {
        AppConfig config = default_config();
        repair_ai_order(config.ai_order);
        return config;
    }
    return load_config(*path);
}

std::filesystem::path temporary_save_path(const std::filesystem::path& path, std::uint64_t counter) {
    std::filesystem::path target = path;
    if (target.filename().empty()) target /= "config.json";
    return atomic_sibling_path(target, counter, ".tmp");
}

std::uint64_t peek_temp_name_counter() { return peek_atomic_sibling_number(); }

Status save_config(const std::filesystem::path& path, const AppConfig& config) {
    std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        bool exists = std::filesystem::exists(folder, error);
        if (error) return Error{error.message()};
        if (!exists) {
            if (Status created = create_private_folder(folder); !created) return created;
        }
    }
    auto text = write_app_config_pretty(config);
    if (!text) return std::move(text).take_error();
    std::filesystem::path temporary = temporary_save_path(path, take_atomic_sibling_number());
    Status replaced = replace_file_through(temporary, path, text.value(), 0600);
    // A sibling left at our name by an earlier run fails this save; clearing it lets the next one through.
    if (!replaced) ::unlink(temporary.c_str());
    return replaced;
}

std::filesystem::path unusable_config_backup_path(const std::filesystem::path& path) {
    std::filesystem::path backup = path;
    backup += ".bad";
    return backup;
}

Status keep_unusable_config(const std::filesystem::path& path) {
    std::error_code error;
    auto type = std::filesystem::symlink_status(path, error).type();
    // Only a regular file can be replaced by a save; a folder in its place makes the save fail on its own.
    if (type != std::filesystem::file_type::regular) return {};
    std::filesystem::path backup = unusable_config_backup_path(path);
    std::filesystem::path linking = path.parent_path() / ("." + backup.filename().string() + ".tmp");
    ::unlink(linking.c_str());
    // A second name for the same file keeps it whole even when its content cannot be read.
    if (::link(path.c_str(), linking.c_str()) == 0) {
        ::chmod(linking.c_str(), 0600);
        if (::rename(linking.c_str(), backup.c_str()) != 0) {
            Error failure = errno_error();
            ::unlink(linking.c_str());
            return failure;
        }
        sync_folder(path.parent_path());
        return {};
    }
    if (errno == ENOENT) return {};
    auto content = read_whole_file(path);
    if (!content) return std::move(content).take_error();
    return write_file_atomically(backup, content.value(), ".tmp", 0600);
}

}  // namespace pellora
