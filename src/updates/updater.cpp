#include "updates/updater.h"

#include <limits>

#include "build_config.h"
#include "platform/detached_process.h"

namespace pellora {

UpdateServiceSettings update_service_settings(std::string endpoint, std::string pubkey, std::string running_version) {
    UpdateServiceSettings settings;
    settings.endpoint = std::move(endpoint);
    settings.pubkey = std::move(pubkey);
    settings.ca_file = build_config::update_ca_file;
    settings.running_version = std::move(running_version);
    return settings;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7e))) return std::nullopt;
    }
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

Result<std::filesystem::path> start_installer(const std::filesystem::path& folder, std::string_view package) {
    auto installer = write_private_executable(folder, "pellora-installer", package);
    if (!installer) return Error{"无法写入更新安装程序：" + installer.error()};
    if (Status started = start_detached_process(installer.value(), {INSTALLER_MODE_ARGUMENT}); !started) {
        // Nothing runs from it, so the private copy goes again.
        std::error_code ignored;
        std::filesystem::remove_all(installer.value().parent_path(), ignored);
        return Error{"无法启动更新安装程序：" + started.error()};
    }
    return installer;
}

}  // namespace pellora
