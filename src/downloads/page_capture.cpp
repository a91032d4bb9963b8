#include "downloads/page_capture.h"

#include <iostream>

#include "downloads/download_naming.h"
#include "platform/worker_pool.h"

namespace pellora {
namespace {

bool is_web_address(const std::string& url) {
    const std::string scheme = url_scheme(url);
    return scheme == "https" || scheme == "http";
}

}  // namespace

std::optional<std::filesystem::path> handle_download_request(DownloadManager& manager,
                                                             const std::string& source_label, const std::string& url,
                                                             const std::filesystem::path& proposed_destination) {
    const std::string name = suggested_download_file_name(url, proposed_destination);
    if (is_web_address(url)) {
        if (auto queued = manager.queue_pending_download(source_label, url, name); !queued)
            std::cerr << "已忽略网页的下载请求：" << queued.error() << std::endl;
        return std::nullopt;
    }
    auto started = manager.start_webview_download(source_label, url, name);
    if (!started) {
        std::cerr << "网页生成的文件无法保存：" << started.error() << std::endl;
        return std::nullopt;
    }
    return std::filesystem::path(started->path);
}

PageDownloadHooks page_download_hooks(std::function<std::shared_ptr<DownloadManager>()> find_manager,
                                      std::string source_label, std::function<void()> blocked) {
    PageDownloadHooks hooks;
    hooks.started = [find_manager, source_label, blocked](const std::string& url, const std::string& suggested_name,
                                                           const GestureTicket& gesture, PageDownloadHooks::Answer answer) {
        // Browsers let a page save a file it made only as the answer to a click: one file per press.
        if (!is_web_address(url) && !gesture.take(GestureUse::PageDownload)) {
            std::cerr << "已阻止网页自动下载：" << source_label << " 未经用户操作生成的文件" << std::endl;
            if (blocked) blocked();
            answer(std::nullopt);
            return;
        }
        bool queued = worker_pool().submit([find_manager, source_label, url, suggested_name, answer] {
            auto manager = find_manager();
            answer(manager ? handle_download_request(*manager, source_label, url, std::filesystem::path(suggested_name))
                           : std::nullopt);
        });
        if (!queued) answer(std::nullopt);
    };
    hooks.finished = [find_manager](const std::string& url, const std::optional<std::filesystem::path>& final_path,
                                    bool success) {
        (void)worker_pool().submit([find_manager, url, final_path, success] {
            if (auto manager = find_manager()) manager->finish_webview_download(url, final_path, success);
        });
    };
    hooks.saved_size_limit = PAGE_MADE_DOWNLOAD_LIMIT;
    return hooks;
}

}  // namespace pellora
