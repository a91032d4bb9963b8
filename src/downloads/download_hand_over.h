#pragma once

#include <string>

#include "downloads/download_manager.h"
#include "platform/result.h"

namespace pellora {

// Opening a downloaded file or showing it in its folder, answered once the desktop has taken it over. The answer
// comes through the main loop, so these wait on the calling worker and never on the main thread: the window never
// waits for a file manager. A desktop that never answers is given up after a backstop of 30 s with
// "桌面没有回应，请稍后再试"; otherwise the errors are those of `open_downloaded_file` and `reveal_download_folder`.
Status open_downloaded_file_and_wait(DownloadManager& manager, const std::string& id);
Status reveal_download_folder_and_wait(DownloadManager& manager, const std::string& id);

}  // namespace pellora
