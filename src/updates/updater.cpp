/*
 * Helpers around the downloaded package: building the service settings, reading a Content-Length
 * value, copying the package into a private executable while hashing it, starting that copy
 * detached, reading the setup's failure report and removing the copy. stage_installer produces the
 * StagedInstaller that start_installer and discard_installer take.
 */
#include "updates/updater.h"

#include <limits>

#include "platform/detached_process.h"
#include "platform/file_reading.h"
#include "updates/update_cache.h"

namespace pellora {

UpdateServiceSettings update_service_settings(std::string endpoint, std::string pubkey, std::string ca_file,
                                              std::string running_version) {
    // Fields not passed here keep the defaults that UpdateServiceSettings gives them.
    UpdateServiceSettings settings;
    settings.endpoint = std::move(endpoint);
    settings.pubkey = std::move(pubkey);
    settings.ca_file = std::move(ca_file);
    settings.running_version = std::move(running_version);
    return settings;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Any byte other than a tab or visible ASCII rejects the whole value.
        if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7e))) return std::nullopt;
    }
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Overflow is tested before multiplying: the digit is accepted only if number * 10 + digit
        // still fits in 64 bits. Leading zeros are allowed, so "007" gives 7, while " 7" or "+"
        // alone give none.
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

Result<StagedInstaller> stage_installer(const std::filesystem::path& folder, const std::filesystem::path& package,
                                        std::string_view sha256) {
    Sha256Stream hash;
    std::uint64_t size = 0;
    // The hash is taken from the bytes as they are copied, so the private copy, not the cached
    // file, must match the recorded sha256.
    auto copied = copy_private_executable(folder, "pellora-installer", package, [&](std::string_view piece) {
        hash.update(piece);
        size += piece.size();
    });
    if (!copied) return Error{"无法写入更新安装程序：" + copied.error()};
    StagedInstaller staged{std::move(copied).value(), size};
    if (hash.hex() != sha256) {
        discard_installer(staged);
        return Error{"更新缓存校验失败"};
    }
    return staged;
}

Status start_installer(const StagedInstaller& installer) {
    if (Status started = start_detached_process(installer.path, {INSTALLER_MODE_ARGUMENT}); !started) {
        // Nothing runs from it, so the private copy goes again.
        discard_installer(installer);
        return Error{"无法启动更新安装程序：" + started.error()};
    }
    return {};
}

std::optional<std::string> take_setup_failure(const std::filesystem::path& report) {
    // The setup writes one line; what lies beyond this is not its.
    auto text = read_file_start(report, 4096);
    if (!text) return std::nullopt;
    std::error_code ignored;
    // The report is removed once it is read, so the same failure is not reported twice.
    std::filesystem::remove(report, ignored);
    std::string reason = text.value();
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return "更新未能安装：" + (reason.empty() ? std::string("安装程序没有说明原因") : reason);
}

void discard_installer(const StagedInstaller& installer) {
    std::error_code ignored;
    // The whole parent folder of the copy is removed, and any error is ignored.
    std::filesystem::remove_all(installer.path.parent_path(), ignored);
}

}  // namespace pellora
