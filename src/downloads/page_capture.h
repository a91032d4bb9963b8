#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "downloads/download_manager.h"
#include "platform/native_events.h"
#include "platform/page_downloads.h"
#include "platform/view_presses.h"

namespace pellora {

// The most a page-made file (blob:, data:) may hold; the engine stops saving it past this.
inline constexpr std::uint64_t PAGE_MADE_DOWNLOAD_LIMIT = 256ull * 1024 * 1024;

// Sent to the web UI when a page of the view `sourceLabel` tried to save a file it made without the user's doing.
inline constexpr const char* PAGE_DOWNLOAD_BLOCKED_EVENT = page_download_blocked_event.data();

// A page of the view `source_label` started a download. An http(s) address is parked for the user's confirmation
// ("download-requested") and the engine's own download is cancelled (none), unless the user dismissed one of the
// view's requests and has not pressed in it since (`latest_press`); any other address (blob:, data:) is recorded
// and saved by the engine at the answered path. Failures are dropped with one line on standard error: the
// engine's download is cancelled. Creates folders and writes the history: not for the main thread.
std::optional<std::filesystem::path> handle_download_request(
    DownloadManager& manager, const std::string& source_label, const std::string& url,
    const std::filesystem::path& proposed_destination,
    std::optional<PressTimes::Clock::time_point> latest_press = std::nullopt);

// The download hooks of one AI view. `find_manager` looks the manager up when a download starts or ends. A file
// the page makes itself is saved only for a press of the user not yet spent on one; else it is refused with one
// line on standard error and `blocked` is called. `view_activity` says whether the view is on screen and when
// the user last pressed in it: a view not on screen asks the user about an http(s) download only when the
// engine ties the download to a press. The manager's work runs on `workers`, which must outlive the hooks.
PageDownloadHooks page_download_hooks(WorkerPool& workers,
                                      const std::function<std::shared_ptr<DownloadManager>()>& find_manager,
                                      const std::string& source_label, const std::function<void()>& blocked = {},
                                      const std::function<std::optional<ViewActivity>()>& view_activity = {});

}  // namespace pellora
