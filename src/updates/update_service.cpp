#include "updates/update_service.h"

#include <atomic>
#include <chrono>
#include <iostream>

#include "platform/atomic_file.h"
#include "updates/signature.h"
#include "updates/update_cache.h"
#include "updates/version.h"

namespace pellora {
namespace {

constexpr const char* NOTHING_TO_INSTALL = "没有可安装的已下载更新";

// The page takes each event in a turn of its own, behind which its calls to us wait, the quit among them: one
// event per chunk from a fast server would queue tens of thousands there. The chunk that completes an announced
// size is always reported.
constexpr auto UPDATE_PROGRESS_INTERVAL = std::chrono::milliseconds(180);

// Loads the cache; a cache that does not load is cleared and counts as empty (the load's text is dropped).
Result<std::optional<CachedUpdateMetadata>> load_or_clear(const std::filesystem::path& folder) {
    auto loaded = load_cached_update(folder);
    if (loaded) return loaded;
    RETURN_IF_ERROR(clear_update_cache(folder));
    return std::optional<CachedUpdateMetadata>{};
}

std::string installer_file_name(const std::string& version) { return "Pellora_" + version + "_x64-setup.exe"; }

// What a check answers for the server's offer.
Result<UpdateCheckResult> offered_update(const std::optional<UpdateRelease>& offered,
                                         const std::string& running_version) {
    if (!offered) return UpdateCheckResult{false, running_version, {}, {}, {}};
    auto notes = required_release_notes(offered->notes);
    RETURN_IF_ERROR(notes);
    return UpdateCheckResult{true, offered->current_version, offered->version, std::move(notes).value(), offered->date};
}

// Closes the AI pages, stops the core and starts the staged installer; a copy that is not started goes again.
// From the stop on the core stays stopped, so no proxy command can start it again before the installer runs, or
// race the restart after a failed hand-over. Once the installer runs, the core stays stopped until the program
// ends.
Status install_update_package(AppHandle& app, InstallHandover& handover, const StagedInstaller& installer) {
    auto refuse = [&](Status failure) {
        discard_installer(installer);
        return failure;
    };
    if (Status closed = handover.close_ai_pages(app); !closed) return refuse(std::move(closed));
    auto stopped = handover.stop_core();
    if (!stopped) return refuse(std::move(stopped).take_error());
    Status started = start_installer(installer);
    if (started) {
        stopped.value()->keep_stopped();
        app.exit(0);
        return started;
    }
    stopped.value()->start_again();
    return started;
}

}  // namespace

Result<CachedUpdateInfo> UpdateService::cached_update() {
    if (!settings_.installs_itself) return CachedUpdateInfo{};
    // A running download owns the cache: its ".part" file is not a leftover.
    std::unique_lock cache_free(cache_in_use_, std::try_to_lock);
    if (!cache_free.owns_lock()) return CachedUpdateInfo{};
    auto cache = update_cache_dir();
    RETURN_IF_ERROR(cache);
    const auto& folder = cache.value();
    auto cached = load_or_clear(folder);
    RETURN_IF_ERROR(cached);
    const auto& metadata = cached.value();
    if (metadata && is_newer_version(metadata->version, settings_.running_version)) return cached_update_info(metadata);
    if (metadata) {
        RETURN_IF_ERROR(clear_update_cache(folder));
    }
    return CachedUpdateInfo{};
}

Result<UpdateCheckResult> UpdateService::check() {
    if (!settings_.installs_itself) return Error{SYSTEM_MANAGED_UPDATE_TEXT};
    auto release = check_for_update(transfers_, settings_);
    RETURN_IF_ERROR(release);
    std::unique_lock cache_free(cache_in_use_, std::try_to_lock);
    if (!cache_free.owns_lock()) return offered_update(release.value(), settings_.running_version);
    auto cache = update_cache_dir();
    RETURN_IF_ERROR(cache);
    const auto& folder = cache.value();
    auto cached = load_or_clear(folder);
    RETURN_IF_ERROR(cached);
    const auto& offered = release.value();
    if (const auto& metadata = cached.value();
        metadata &&
        (!offered || !cache_matches_release(*metadata, offered->version, offered->download_url, offered->signature))) {
        RETURN_IF_ERROR(clear_update_cache(folder));
    }
    return offered_update(offered, settings_.running_version);
}

Result<CachedUpdateInfo> UpdateService::download(AppHandle& app) {
    if (!settings_.installs_itself) return Error{SYSTEM_MANAGED_UPDATE_TEXT};
    std::unique_lock running(one_download_, std::try_to_lock);
    if (!running.owns_lock()) return Error{UPDATE_DOWNLOAD_BUSY_TEXT};
    // Held until the package is cached, so a check meanwhile leaves the ".part" file alone.
    std::lock_guard cache_owned(cache_in_use_);

    auto release = check_for_update(transfers_, settings_);
    RETURN_IF_ERROR(release);
    if (!release.value()) return Error{"当前已经是最新版本"};
    const UpdateRelease& offered = *release.value();
    auto cache = update_cache_dir();
    RETURN_IF_ERROR(cache);
    const auto& folder = cache.value();
    RETURN_IF_ERROR(clear_update_cache(folder));
    RETURN_IF_ERROR(create_private_folder(folder));

    std::atomic<std::uint64_t> received{0};
    // Chunks arrive on the transfer's one thread, so the pace needs no lock.
    auto last_report = std::chrono::steady_clock::now() - UPDATE_PROGRESS_INTERVAL;
    auto package = download_release(transfers_, settings_, offered, folder / UPDATE_PACKAGE_PART_FILE,
                                    [&](std::uint64_t length, std::optional<std::uint64_t> total) {
                                        const std::uint64_t so_far = received.fetch_add(length) + length;
                                        const auto now = std::chrono::steady_clock::now();
                                        const bool last_chunk = total && so_far >= *total;
                                        if (!last_chunk && now - last_report < UPDATE_PROGRESS_INTERVAL) return;
                                        last_report = now;
                                        emit_update_progress(app, "downloading", so_far, total);
                                    });
    RETURN_IF_ERROR(package);

    const CachedUpdateMetadata metadata{offered.version,  offered.download_url, offered.signature,
                                        package.value().sha256, installer_file_name(offered.version),
                                        unix_seconds_text()};
    RETURN_IF_ERROR(store_downloaded_package(folder, metadata));
    const std::uint64_t size = package.value().size;
    emit_update_progress(app, "downloaded", size, size);
    return cached_update_info(metadata);
}

Status UpdateService::install_cached(AppHandle& app) {
    if (!settings_.installs_itself) return Error{SYSTEM_MANAGED_UPDATE_TEXT};
    auto cache = update_cache_dir();
    RETURN_IF_ERROR(cache);
    const auto& folder = cache.value();
    auto loaded = load_cached_update(folder);
    if (!loaded) {
        RETURN_IF_ERROR(clear_update_cache(folder));
        return Error{NOTHING_TO_INSTALL};
    }
    if (!loaded.value()) return Error{NOTHING_TO_INSTALL};
    const CachedUpdateMetadata metadata = *loaded.value();

    auto release = check_for_update(transfers_, settings_);
    RETURN_IF_ERROR(release);
    if (!release.value()) return Error{"该更新已被撤回，请重新检查"};
    const UpdateRelease& offered = *release.value();
    if (!cache_matches_release(metadata, offered.version, offered.download_url, offered.signature)) {
        RETURN_IF_ERROR(clear_update_cache(folder));
        return Error{"线上更新已变化，请重新下载"};
    }
    // The package is copied out of the cache first, and that private copy is what is checked and started.
    if (!is_plain_path_component(metadata.file_name)) return Error{"更新缓存文件名不安全"};
    auto staged = stage_installer(folder, folder / UPDATE_PACKAGE_FILE, metadata.sha256);
    RETURN_IF_ERROR(staged);
    const StagedInstaller& installer = staged.value();
    auto key = usable_update_pubkey(settings_.pubkey);
    if (!key) {
        discard_installer(installer);
        return std::move(key).take_error();
    }
    if (Status verified = verify_package_file_signature(installer.path, metadata.signature, key.value()); !verified) {
        discard_installer(installer);
        return verified;
    }

    emit_update_progress(app, "preparing", installer.size, installer.size);
    Status installed = install_update_package(app, *handover_, installer);
    if (installed) {
        // The installer runs from its private copy, which stays until the next start.
        if (Status cleared = clear_update_cache(folder, installer.path); !cleared)
            std::cerr << "清理已启动的更新缓存失败：" << cleared.error() << std::endl;
        return {};
    }
    // The AI pages were closed (some or all) before the failure; the web UI creates them again.
    app.emit(AI_WEBVIEWS_CLOSED_EVENT, nlohmann::json::object());
    return installed;
}

}  // namespace pellora
