/*
 * Routes a web view's download requests to the download manager. The started hook built by
 * page_download_hooks refuses two kinds of request: an http(s) request from a view that is not
 * shown and has no press, and a page-made file without a press it can take. Every other request
 * goes to a worker, which looks up the manager and calls handle_download_request. That function
 * queues http(s) addresses as pending downloads, starts every other address as a webview download,
 * and returns the save path only for the latter. The finished hook passes the view's result to the
 * manager, also on a worker.
 */
#include "downloads/page_capture.h"

#include <iostream>

#include "downloads/download_naming.h"
#include "platform/worker_pool.h"

namespace pellora {
namespace {

bool is_web_address(const std::string& url) {
    // url_scheme lowers the scheme, so "HTTPS:" counts too; a missing or malformed scheme gives
    // empty and goes the webview way.
    const std::string scheme = url_scheme(url);
    return scheme == "https" || scheme == "http";
}

}  // namespace

std::optional<std::filesystem::path> handle_download_request(
    DownloadManager& manager, const std::string& source_label, const std::string& url,
    const std::filesystem::path& proposed_destination, std::optional<PressTimes::Clock::time_point> latest_press) {
    // Not sanitised here: the proposed destination's last component, else the address's last path
    // segment, else the fallback name.
    const std::string name = suggested_download_file_name(url, proposed_destination);
    if (is_web_address(url)) {
        // Each request is a modal dialog: a site the user has said no to must not ask again and again.
        if (manager.requests_quieted(source_label, latest_press)) {
            std::cerr << "已忽略网页的下载请求：" << source_label << " 的上一个下载请求已被拒绝" << std::endl;
            return std::nullopt;
        }
        if (auto queued = manager.queue_pending_download(source_label, url, name); !queued)
            std::cerr << "已忽略网页的下载请求：" << queued.error() << std::endl;
        // A web address never gets a path from here, queued or not: the view saves nothing itself.
        return std::nullopt;
    }
    auto started = manager.start_webview_download(source_label, url, name);
    if (!started) {
        std::cerr << "网页生成的文件无法保存：" << started.error() << std::endl;
        return std::nullopt;
    }
    return std::filesystem::path(started->path);
}

PageDownloadHooks page_download_hooks(WorkerPool& workers,
                                      const std::function<std::shared_ptr<DownloadManager>()>& find_manager,
                                      const std::string& source_label, const std::function<void()>& blocked,
                                      const std::function<std::optional<ViewActivity>()>& view_activity) {
    PageDownloadHooks hooks;
    // Workers is captured by reference, so the pool must outlive these hooks; the rest are copied.
    hooks.started = [&workers, find_manager, source_label, blocked, view_activity](
                        const std::string& url, const std::string& suggested_name, const GestureTicket& gesture,
                        const PageDownloadHooks::Answer& answer) {
        // Without a view_activity callback, or without an answer from it, the shown check is
        // skipped and no latest press is passed on.
        std::optional<ViewActivity> activity = view_activity ? view_activity() : std::nullopt;
        // The save dialog parks every view: a site the user cannot see must not raise it on its own.
        if (is_web_address(url) && activity && !activity->shown && !gesture.has_press()) {
            std::cerr << "已忽略网页的下载请求：" << source_label << " 未显示，且没有用户操作" << std::endl;
            answer(std::nullopt);
            return;
        }
        std::optional<PressTimes::Clock::time_point> latest_press = activity ? activity->latest_press : std::nullopt;
        // Browsers let a page save a file it made only as the answer to a click: one file per press.
        if (!is_web_address(url) && !gesture.take(GestureUse::PageDownload)) {
            std::cerr << "已阻止网页自动下载：" << source_label << " 未经用户操作生成的文件" << std::endl;
            if (blocked) blocked();
            answer(std::nullopt);
            return;
        }
        bool queued = workers.submit([find_manager, source_label, url, suggested_name, answer, latest_press] {
            auto manager = find_manager();
            answer(manager ? handle_download_request(*manager, source_label, url, std::filesystem::path(suggested_name),
                                                     latest_press)
                           : std::nullopt);
        });
        // Every path calls answer exactly once: refused, on the worker, or here when the pool
        // takes no more work.
        if (!queued) answer(std::nullopt);
    };
    hooks.finished = [&workers, find_manager](const std::string& url,
                                              const std::optional<std::filesystem::path>& final_path, bool success) {
        (void)workers.submit([find_manager, url, final_path, success] {
            if (auto manager = find_manager()) manager->finish_webview_download(url, final_path, success);
        });
    };
    hooks.saved_size_limit = PAGE_MADE_DOWNLOAD_LIMIT;
    return hooks;
}

}  // namespace pellora
