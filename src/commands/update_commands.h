#pragma once

#include <vector>

#include "commands/command_context.h"
#include "platform/app_handle.h"
#include "platform/result.h"
#include "updates/update_records.h"
#include "updates/updater.h"

namespace pellora {

class MihomoManager;

// The answer to a download asked for while another one runs.
inline constexpr const char* UPDATE_DOWNLOAD_BUSY_TEXT = "更新包正在下载，请等待当前下载完成";

// Sent after an install closed the AI pages and then failed, so the web UI can create its views again.
inline constexpr const char* AI_WEBVIEWS_CLOSED_EVENT = "ai-webviews-closed";

// The web UI's update commands: check, download, cached-update query and install. They read the build's
// updater settings and the proxy core manager from the application state.
std::vector<CommandDefinition> update_commands();

// The updater's command bodies. Each blocks its (worker) thread and takes no lock of its own.

// A verified cached package newer than the running version, else downloaded false (clearing what is not).
Result<CachedUpdateInfo> answer_cached_app_update(const UpdateServiceSettings& settings);
// Asks the server and keeps the cache in step with its answer.
Result<UpdateCheckResult> answer_check_app_update(const UpdateServiceSettings& settings);
// Downloads, verifies and caches the newest release, sending "app-update-progress" for a chunk at
// most every 180 ms and for the chunk that completes the announced size. The package goes
// straight to the cache's ".part" file and is refused beyond the size limit. While one download runs, another
// answers UPDATE_DOWNLOAD_BUSY_TEXT.
Result<CachedUpdateInfo> answer_download_app_update(AppHandle& app, const UpdateServiceSettings& settings);
// Re-checks the cached package, closes the AI pages, stops the proxy core and starts the installer; on success
// the program is asked to end with status 0.
Status answer_install_cached_app_update(AppHandle& app, MihomoManager& manager, const UpdateServiceSettings& settings);

}  // namespace pellora
