#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "downloads/download_manager.h"
#include "platform/page_downloads.h"

namespace pellora {

// A page of the view `source_label` started a download. An http(s) address is parked for the user's confirmation
// ("download-requested") and the engine's own download is cancelled (none); any other address (blob:, data:) is
// recorded and saved by the engine at the answered path. Failures are dropped: the engine's download is cancelled.
std::optional<std::filesystem::path> handle_download_request(DownloadManager& manager,
                                                             const std::string& source_label, const std::string& url,
                                                             const std::filesystem::path& proposed_destination);

// The download hooks of one AI view. `find_manager` looks the manager up when a download starts or ends.
PageDownloadHooks page_download_hooks(std::function<std::shared_ptr<DownloadManager>()> find_manager,
                                      std::string source_label);

}  // namespace pellora
