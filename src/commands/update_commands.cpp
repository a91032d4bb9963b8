#include "commands/update_commands.h"

#include <atomic>
#include <iostream>

#include "ai_webviews/view_operations.h"
#include "commands/command_definition.h"
#include "mihomo/manager.h"
#include "mihomo/operation_lock.h"
#include "updates/signature.h"
#include "updates/update_cache.h"
#include "updates/version.h"

namespace pellora {
namespace {

constexpr const char* NOTHING_TO_INSTALL = "没有可安装的已下载更新";

// Loads the cache; a cache that does not load is cleared and counts as empty (the load's text is dropped).
Result<std::optional<CachedUpdateMetadata>> load_or_clear(const std::filesystem::path& folder) {
    auto loaded = load_cached_update(folder);
    if (loaded) return loaded;
    if (Status cleared = clear_update_cache(folder); !cleared) return std::move(cleared).take_error();
    return std::optional<CachedUpdateMetadata>{};
}

std::string installer_file_name(const std::string& version) { return "Pellora_" + version + "_x64-setup.exe"; }

// The proxy core as it was before the install began.
struct RememberedCore {
    std::optional<std::string> config_text;
    bool was_running = false;
};

// Closes the AI pages, stops the core and hands the package over. From the stop on it holds the proxy operation
// lock, so no proxy command can start the core again before the installer runs, or race the restart after a
// failed hand-over.
Status install_update_package(AppHandle& app, MihomoManager& manager, const std::filesystem::path& folder,
                              std::string_view package, const RememberedCore& remembered) {
    if (Status closed = close_all_ai_windows(app); !closed) return closed;
    ProxyOperationGuard guard = lock_proxy_operations();
    if (Status stopped = manager.stop_process(); !stopped) return stopped;
    if (manager.is_process_alive()) return Error{"Mihomo 未完全退出，已取消安装"};
    Status started = start_installer(folder, package);
    if (started) {
        app.exit(0);
        return started;
    }
    // Only a core that ran before, and only when nothing holds one now, comes back with its last configuration.
    if (remembered.was_running && remembered.config_text && !manager.is_process_alive())
        (void)manager.start_process(*remembered.config_text);
    return started;
}

}  // namespace

Result<CachedUpdateInfo> answer_cached_app_update(const UpdateServiceSettings& settings) {
    const auto folder = update_cache_dir();
    auto cached = load_or_clear(folder);
    if (!cached) return std::move(cached).take_error();
    const auto& metadata = cached.value();
    if (metadata && is_newer_version(metadata->version, settings.running_version)) return cached_update_info(metadata);
    if (metadata) {
        if (Status cleared = clear_update_cache(folder); !cleared) return std::move(cleared).take_error();
    }
    return CachedUpdateInfo{};
}

Result<UpdateCheckResult> answer_check_app_update(const UpdateServiceSettings& settings) {
    auto release = check_for_update(settings);
    if (!release) return std::move(release).take_error();
    const auto folder = update_cache_dir();
    auto cached = load_or_clear(folder);
    if (!cached) return std::move(cached).take_error();
    const auto& offered = release.value();
    if (const auto& metadata = cached.value();
        metadata &&
        (!offered || !cache_matches_release(*metadata, offered->version, offered->download_url, offered->signature))) {
        if (Status cleared = clear_update_cache(folder); !cleared) return std::move(cleared).take_error();
    }
    if (!offered) return UpdateCheckResult{false, settings.running_version, {}, {}, {}};
    auto notes = required_release_notes(offered->notes);
    if (!notes) return std::move(notes).take_error();
    return UpdateCheckResult{true, offered->current_version, offered->version, std::move(notes).value(), offered->date};
}

Result<CachedUpdateInfo> answer_download_app_update(AppHandle& app, const UpdateServiceSettings& settings) {
    auto release = check_for_update(settings);
    if (!release) return std::move(release).take_error();
    if (!release.value()) return Error{"当前已经是最新版本"};
    const UpdateRelease& offered = *release.value();
    const auto folder = update_cache_dir();
    if (Status cleared = clear_update_cache(folder); !cleared) return std::move(cleared).take_error();

    std::atomic<std::uint64_t> received{0};
    auto package = download_release(settings, offered, [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        const std::uint64_t so_far = received.fetch_add(length) + length;
        emit_update_progress(app, "downloading", so_far, total);
    });
    if (!package) return std::move(package).take_error();

    const CachedUpdateMetadata metadata{offered.version,  offered.download_url, offered.signature,
                                        sha256_hex(package.value()), installer_file_name(offered.version),
                                        unix_seconds_text()};
    if (Status stored = store_update_package(folder, metadata, package.value()); !stored)
        return std::move(stored).take_error();
    const auto size = static_cast<std::uint64_t>(package.value().size());
    emit_update_progress(app, "downloaded", size, size);
    return cached_update_info(metadata);
}

Status answer_install_cached_app_update(AppHandle& app, MihomoManager& manager, const UpdateServiceSettings& settings) {
    const auto folder = update_cache_dir();
    auto loaded = load_cached_update(folder);
    if (!loaded) {
        if (Status cleared = clear_update_cache(folder); !cleared) return cleared;
        return Error{NOTHING_TO_INSTALL};
    }
    if (!loaded.value()) return Error{NOTHING_TO_INSTALL};
    const CachedUpdateMetadata metadata = *loaded.value();

    auto release = check_for_update(settings);
    if (!release) return std::move(release).take_error();
    if (!release.value()) return Error{"该更新已被撤回，请重新检查"};
    const UpdateRelease& offered = *release.value();
    if (!cache_matches_release(metadata, offered.version, offered.download_url, offered.signature)) {
        if (Status cleared = clear_update_cache(folder); !cleared) return cleared;
        return Error{"线上更新已变化，请重新下载"};
    }
    auto package = read_cached_package(folder, metadata);
    if (!package) return std::move(package).take_error();
    auto key = usable_update_pubkey(settings.pubkey);
    if (!key) return std::move(key).take_error();
    if (Status verified = verify_package_signature(package.value(), metadata.signature, key.value()); !verified)
        return verified;

    const auto size = static_cast<std::uint64_t>(package.value().size());
    emit_update_progress(app, "preparing", size, size);
    RememberedCore remembered;
    remembered.config_text = manager.current_config_text();
    remembered.was_running = manager.is_process_alive();

    Status installed = install_update_package(app, manager, folder, package.value(), remembered);
    if (installed) {
        if (Status cleared = clear_update_cache(folder); !cleared)
            std::cerr << "清理已启动的更新缓存失败：" << cleared.error() << std::endl;
        return installed;
    }
    // The AI pages were closed (some or all) before the failure; the web UI creates them again.
    app.emit(AI_WEBVIEWS_CLOSED_EVENT, nlohmann::json::object());
    return installed;
}

namespace {

Result<CommandReply> check_app_update(CommandContext&, UpdateServiceSettings& settings) {
    return reply(answer_check_app_update(settings));
}

Result<CommandReply> download_app_update(CommandContext& context, UpdateServiceSettings& settings) {
    return reply(answer_download_app_update(context.app, settings));
}

Result<CommandReply> get_cached_app_update(CommandContext&, UpdateServiceSettings& settings) {
    return reply(answer_cached_app_update(settings));
}

Result<CommandReply> install_cached_app_update(CommandContext& context, UpdateServiceSettings& settings,
                                               MihomoManager& manager) {
    return reply(answer_install_cached_app_update(context.app, manager, settings));
}

}  // namespace

std::vector<CommandDefinition> update_commands() {
    using enum CommandKind;
    return {
        define_command("check_app_update", Async, check_app_update),
        define_command("download_app_update", Async, download_app_update),
        define_command("get_cached_app_update", Async, get_cached_app_update),
        define_command("install_cached_app_update", Async, install_cached_app_update),
    };
}

}  // namespace pellora
