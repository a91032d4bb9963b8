#include "config/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "config/app_config_json.h"
#include "config/settings_changes.h"
#include "config/settings_repair.h"
#include "platform/atomic_file.h"
#include "platform/file_reading.h"
#include "platform/user_folders.h"

namespace pellora {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

}  // namespace

Result<std::filesystem::path> resolve_config_path() {
    if (auto folder = roaming_app_data_folder()) return *folder / "config.json";
    auto fallback = private_temp_folder("Pellora");
    RETURN_IF_ERROR(fallback);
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
std::string_view without_mark(std::string_view document) {
    if (document.starts_with(BYTE_ORDER_MARK)) document.remove_prefix(BYTE_ORDER_MARK.size());
    return document;
}

// The whole file read within its bound, what the strict reader refuses repaired key by key.
void read_whole_file_into(const std::filesystem::path& path, LoadedConfig& loaded) {
    BoundedRead read = read_bounded_file(path, LARGEST_CONFIG_FILE);
    loaded.read_state = read.state;
    loaded.read_error = read.error;
    if (!read.ok()) return;
    const std::string_view document = without_mark(read.bytes);
    auto parsed = parse_app_config(document);
    if (parsed) {
        loaded.config = std::move(parsed).value();
        return;
    }
    loaded.unusable_file_present = true;
    if (document.starts_with(BYTE_ORDER_MARK)) return;
    if (auto repaired = repair_app_config(document)) {
        loaded.config = std::move(repaired->config);
        loaded.partly_read = true;
        loaded.unreadable = std::move(repaired->unreadable);
    }
}

// The nodes only checked, the file read piece by piece: a change that replaces thousands of nodes then holds
// neither the old ones nor the file's megabytes beside the new nodes and the new text. False when the file
// must be read whole after all.
bool read_file_in_pieces_into(const std::filesystem::path& path, LoadedConfig& loaded) {
    OpenedFile file = OpenedFile::open(path, LARGEST_CONFIG_FILE);
    loaded.read_state = file.state();
    loaded.read_error = file.error();
    if (!file.ok()) return true;
    std::vector<char> buffer(std::size_t{64} * 1024);
    bool opening = true;
    std::uint64_t total = 0;
    const JsonPieces next_piece = [&]() -> Result<std::string_view> {
        for (;;) {
            const ssize_t count = ::read(file.descriptor(), buffer.data(), buffer.size());
            if (count < 0) {
                if (errno == EINTR) continue;
                return errno_error();
            }
            // A file that grows past the bound while it is read is not read on.
            total += static_cast<std::uint64_t>(count);
            if (total > LARGEST_CONFIG_FILE) return Error{"too large"};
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
    if (!parsed) return false;
    loaded.config = std::move(parsed).value();
    return true;
}

}  // namespace

LoadedConfig load_config_reporting(const std::filesystem::path& path, StoredNodes stored_nodes) {
    LoadedConfig loaded;
    if (stored_nodes == StoredNodes::Kept || !read_file_in_pieces_into(path, loaded)) {
        loaded = LoadedConfig{};
        read_whole_file_into(path, loaded);
        if (stored_nodes == StoredNodes::CheckedOnly) loaded.config.nodes.clear();
    }
    if (loaded.read_state != FileReadState::Read)
        loaded.unusable_file_present = loaded.read_state != FileReadState::Missing || something_stands_at(path);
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
            RETURN_IF_ERROR(create_private_folder(folder));
        }
    }
    auto text = write_app_config_pretty(config);
    RETURN_IF_ERROR(text);
    // A save that changes nothing writes nothing: the file keeps its time, and a start does not touch it.
    if (BoundedRead current = read_bounded_file(path, LARGEST_CONFIG_FILE);
        current.ok() && current.bytes == text.value())
        return {};
    std::filesystem::path temporary = temporary_save_path(path, take_atomic_sibling_number());
    Status replaced = replace_file_through(temporary, path, text.value(), 0600);
    // A sibling left at our name by an earlier run fails this save; clearing it lets the next one through.
    if (!replaced) ::unlink(temporary.c_str());
    return replaced;
}

std::filesystem::path unusable_config_backup_path(const std::filesystem::path& path) { return set_aside_path(path); }

Status keep_unusable_config(const std::filesystem::path& path) {
    std::error_code error;
    auto type = std::filesystem::symlink_status(path, error).type();
    // A folder in the file's place makes the save fail on its own; nothing there needs no copy.
    if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::directory) return {};
    std::filesystem::path backup = unusable_config_backup_path(path);
    if (type != std::filesystem::file_type::regular) {
        // A link, FIFO or device is moved aside itself: what it leads to is never opened.
        return set_aside_damaged_file(path);
    }
    std::filesystem::path linking = path.parent_path() / ("." + backup.filename().string() + ".tmp");
    ::unlink(linking.c_str());
    // A second name for the same file keeps it whole even when its content cannot be read.
    if (::link(path.c_str(), linking.c_str()) == 0) {
        ::chmod(linking.c_str(), 0600);
        Status kept = rename_replacing(linking, backup);
        if (!kept) ::unlink(linking.c_str());
        return kept;
    }
    if (errno == ENOENT) return {};
    BoundedRead content = read_bounded_file(path, LARGEST_CONFIG_FILE);
    if (!content.ok())
        return Error{"设置文件 " + path.string() + " " + file_read_state_text(content, LARGEST_CONFIG_FILE)};
    return write_file_atomically(backup, content.bytes, ".tmp", 0600);
}

std::optional<std::string> unusable_config_notice(const std::filesystem::path& path, const LoadedConfig& loaded,
                                                  const Status& kept, const Status& saved) {
    if (!loaded.unusable_file_present) return std::nullopt;
    const std::string file = "设置文件 " + path.string();
    const std::string backup = unusable_config_backup_path(path).string();
    std::string what;
    switch (loaded.read_state) {
        case FileReadState::Read:
            if (loaded.partly_read && loaded.unreadable.empty()) {
                what = file + " 的格式有误，已修复，所有设置均已保留。";
            } else if (loaded.partly_read) {
                std::string names;
                for (const std::string& name : loaded.unreadable) names += (names.empty() ? "" : "、") + name;
                what = file + " 有部分内容损坏：" + names + "无法读取，已恢复为默认值，其余设置均已保留。";
            } else {
                what = file + " 已损坏，无法读取，设置已恢复为默认值。";
            }
            break;
        case FileReadState::NotRegular:
            if (is_folder_itself(path))
                return file +
                       " 的位置被一个文件夹占用，设置无法保存，本次使用默认设置。请移走这个文件夹后重新启动 Pellora。";
            [[fallthrough]];
        case FileReadState::TooLarge: {
            BoundedRead read;
            read.state = loaded.read_state;
            what = file + " " + file_read_state_text(read, LARGEST_CONFIG_FILE) + "，没有读取它，设置已恢复为默认值。";
            break;
        }
        case FileReadState::Failed:
            return file + " 无法读取（" + loaded.read_error +
                   "），本次使用默认设置。请检查它的权限后重新启动 Pellora。";
        case FileReadState::Missing: return std::nullopt;
    }
    if (!kept)
        return what + "\n另存原文件失败：" + kept.error() +
               "\n为免丢失，Pellora 不会覆盖它，请处理后重新启动 Pellora。";
    what += loaded.read_state == FileReadState::NotRegular ? "\n它已被移到 " : "\n原文件已另存为 ";
    what += backup + "。";
    if (!saved) what += "\n但修复后的设置未能保存：" + saved.error();
    return what;
}

}  // namespace pellora
