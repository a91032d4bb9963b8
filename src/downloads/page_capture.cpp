#include "downloads/page_capture.h"

#include "downloads/download_naming.h"

namespace pellora {

std::optional<std::filesystem::path> handle_download_request(DownloadManager& manager,
                                                             const std::string& source_label, const std::string& url,
                                                             const std::filesystem::path& proposed_destination) {
    const std::string name = suggested_download_file_name(url, proposed_destination);
    const std::string scheme = url.substr(0, url.find(':'));
    if (scheme == "https" || scheme == "http") {
        (void)manager.queue_pending_download(source_label, url, name);
        return std::nullopt;
    }
    auto started = manager.start_webview_download(source_label, url, name);
    if (!started) return std::nullopt;
    return std::filesystem::path(started->path);
}

PageDownloadHooks page_download_hooks(std::function<std::shared_ptr<DownloadManager>()> find_manager,
                                      std::string source_label) {
    PageDownloadHooks hooks;
    hooks.started = [find_manager, source_label](const std::string& url, const std::filesystem::path& proposed)
        -> std::optional<std::filesystem::path> {
        auto manager = find_manager();
        if (!manager) return std::nullopt;
        return handle_download_request(*manager, source_label, url, proposed);
    };
    hooks.finished = [find_manager](const std::string& url, const std::optional<std::filesystem::path>& final_path,
                                    bool success) {
        if (auto manager = find_manager()) manager->finish_webview_download(url, final_path, success);
    };
    return hooks;
}

}  // namespace pellora
