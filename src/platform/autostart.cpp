#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/file_reading.h"
#include "platform/user_folders.h"

namespace pellora {

Result<std::string> desktop_entry_exec(const std::filesystem::path& executable) {
    std::string value = "\"";
    for (char c : executable.string()) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return Error{"程序路径含有无法写入启动项的字符：" + executable.string()};
        switch (c) {
            // Escaped once for the quoted argument, and that backslash once more for the key file.
            case '"':
            case '`':
            case '$':
                value += "\\\\";
                value += c;
                break;
            case '\\': value += "\\\\\\\\"; break;
            case '%': value += "%%"; break;
            default: value += c;
        }
    }
    value += '"';
    return value;
}

Result<std::string> autostart_entry_text(std::string_view name, const std::filesystem::path& executable) {
    auto exec = desktop_entry_exec(executable);
    RETURN_IF_ERROR(exec);
    std::string text = "[Desktop Entry]\nType=Application\nName=";
    text += name;
    text += "\nExec=" + exec.value() + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

Result<std::filesystem::path> autostart_entry_path(std::string_view identifier) {
    auto own_folder = roaming_app_data_folder();
    if (!own_folder) return Error{"无法确定配置文件夹"};
    return own_folder->parent_path() / "autostart" / (std::string(identifier) + ".desktop");
}

namespace {

// An entry much longer than ours is not ours as written; it is replaced without being read whole.
constexpr std::size_t LONGEST_OWN_ENTRY = std::size_t{16} * 1024;

bool entry_already_reads(const std::filesystem::path& path, const std::string& text) {
    auto present = read_file_start(path, LONGEST_OWN_ENTRY + 1);
    return present && present.value() == text;
}

}  // namespace

Status enable_autostart(std::string_view identifier, std::string_view name, const std::filesystem::path& executable) {
    auto path = autostart_entry_path(identifier);
    RETURN_IF_ERROR(path);
    auto text = autostart_entry_text(name, executable);
    RETURN_IF_ERROR(text);
    // Written again only when it differs, so bringing it in line at every start costs no write.
    if (entry_already_reads(path.value(), text.value())) return {};
    std::error_code error;
    std::filesystem::create_directories(path.value().parent_path(), error);
    if (error) return Error{"无法创建开机启动文件夹：" + error.message()};
    // The entry holds nothing private; desktop sessions read it like any other autostart entry.
    return write_file_atomically(path.value(), text.value(), ".tmp", 0644);
}

Status disable_autostart(std::string_view identifier) {
    auto path = autostart_entry_path(identifier);
    RETURN_IF_ERROR(path);
    if (::unlink(path.value().c_str()) != 0 && errno != ENOENT)
        return Error{"无法删除开机启动项：" + system_error_text(errno)};
    return {};
}

}  // namespace pellora
