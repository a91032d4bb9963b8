#pragma once

#include <memory>
#include <mutex>

#include "platform/app_handle.h"
#include "platform/result.h"
#include "updates/install_handover.h"
#include "updates/update_records.h"
#include "updates/updater.h"

namespace pellora {

// The answer to a download asked for while another one runs.
inline constexpr const char* UPDATE_DOWNLOAD_BUSY_TEXT = "更新包正在下载，请等待当前下载完成";

// Sent after an install closed the AI pages and then failed, so the web UI can create its views again.
inline constexpr const char* AI_WEBVIEWS_CLOSED_EVENT = "ai-webviews-closed";

// The program's self-update: check, keep the cache in step, download, stage, verify and hand over to the
// installer. Every operation blocks its (worker) thread; only the download takes a lock, the service's own.
class UpdateService {
public:
    // `settings` are read at each call (tests point them elsewhere meanwhile) and, like `transfers`, where its
    // requests register, must outlive the service.
    UpdateService(const UpdateServiceSettings& settings, TransferRegistry& transfers,
                  std::unique_ptr<InstallHandover> handover)
        : settings_(settings), transfers_(transfers), handover_(std::move(handover)) {}

    // A verified cached package newer than the running version, else downloaded false (clearing what is not).
    Result<CachedUpdateInfo> cached_update();
    // Asks the server and keeps the cache in step with its answer.
    Result<UpdateCheckResult> check();
    // Downloads, verifies and caches the newest release, sending "app-update-progress" for a chunk at
    // most every 180 ms and for the chunk that completes the announced size. The package goes
    // straight to the cache's ".part" file and is refused beyond the size limit. While one download runs, another
    // answers UPDATE_DOWNLOAD_BUSY_TEXT.
    Result<CachedUpdateInfo> download(AppHandle& app);
    // Re-checks the cached package, closes the AI pages, stops the proxy core and starts the installer; on success
    // the program is asked to end with status 0.
    Status install_cached(AppHandle& app);

private:
    const UpdateServiceSettings& settings_;
    TransferRegistry& transfers_;
    std::unique_ptr<InstallHandover> handover_;
    // The cache has one set of file names, so a second download would write over the first one's.
    std::mutex one_download_;
    // Held by a download from its start until its package is cached; a check or a cache query that finds it
    // held leaves the cache alone.
    std::mutex cache_in_use_;
};

}  // namespace pellora
