#include "downloads/download_task.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "config/ai_sites.h"
#include "downloads/download_naming.h"
#include "platform/ai_view_host.h"
#include "platform/atomic_file.h"
#include "platform/http_client.h"
#include "platform/partial_file.h"
#include "platform/transfer_registry.h"
#include "platform/worker_pool.h"

namespace pellora {
namespace {

constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(180);
constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(12);
constexpr long MAX_REDIRECTS = 10;
// How often a completed file may find its target taken before the download gives up.
constexpr int MAX_TARGET_CLAIMS = 100;

struct PageContext {
    std::string cookie_header;
    std::optional<std::string> referer;
};

bool view_loads_direct(std::string_view label) {
    constexpr std::string_view prefix = "ai-";
    if (!label.starts_with(prefix)) return false;
    auto id = parse_ai_site_id(label.substr(prefix.size()));
    return id && ai_site(id.value()).direct;
}

PageContext read_page_context(AppHandle& app, const std::string& label, const std::string& url) {
    PageContext page;
    AiViewHost* views = app.ai_views();
    if (views == nullptr) return page;
    if (auto cookies = views->view_cookies(label, url)) page.cookie_header = cookie_header_value(cookies.value());
    if (auto address = views->view_url(label); address && !address->empty() && is_safe_header_text(address.value()))
        page.referer = address.value();
    return page;
}

std::optional<std::uint64_t> exact_length(const HttpOutcome& head) {
    auto length = head.header("Content-Length");
    if (!length || length->empty() || length->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    try {
        return std::stoull(*length);
    } catch (...) {
        return std::nullopt;
    }
}

std::string status_text(long status) { return "下载服务器返回 " + http_status_text(status) + "，请回到网页重新下载"; }

}  // namespace

Result<std::optional<std::string>> download_proxy_for(std::string_view source_label,
                                                      const std::shared_ptr<const DownloadProxySource>& core) {
    std::optional<std::uint16_t> port;
    if (core && core->is_up()) port = core->current_proxy_port();
    if (port) return std::optional<std::string>("http://127.0.0.1:" + std::to_string(*port));
    if (view_loads_direct(source_label)) return std::optional<std::string>();
    if (!core || !core->is_up()) return Error{"代理尚未启动，请先更新代理节点"};
    return Error{"当前没有可用的代理路由"};
}

namespace {

struct TaskInput {
    AppHandle& app;
    std::shared_ptr<DownloadManager> manager;
    std::shared_ptr<const DownloadProxySource> core;
    DownloadItem item;
    std::string url;
    CancelFlag cancel;
};

DownloadOutcome put_in_place(TaskInput& task, PartialFile& partial, std::uint64_t received);

DownloadOutcome save_failure(const TaskInput& task, const PartialFile& partial) {
    return DownloadFailed{download_save_failure_text(partial.last_error(), task.item.path)};
}

// Why a file could not be put into `target`'s folder, when no error of the system says it: the folder went, or
// it cannot be written; else the file itself was taken away.
int folder_fault(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    if (::access(folder.c_str(), F_OK) != 0) return errno;
    if (::access(folder.c_str(), W_OK) != 0) return errno;
    return ESTALE;
}

// One pass of the transfer; the caller removes the partial file of every outcome but Completed.
DownloadOutcome transfer(TaskInput& task, PartialFile& partial) {
    PageContext page = read_page_context(task.app, task.item.source_label, task.url);
    if (task.cancel->load()) return DownloadCancelled{};
    auto proxy = download_proxy_for(task.item.source_label, task.core);
    if (!proxy) return DownloadFailed{proxy.error()};

    HttpClientOptions options;
    options.proxy = std::move(proxy).value();
    options.follow_redirects = true;
    options.max_redirects = MAX_REDIRECTS;
    options.connect_timeout = CONNECT_TIMEOUT;
    options.user_agent = std::string(DOWNLOAD_USER_AGENT);
    auto client = HttpClient::create(task.manager->transfers(), options);
    if (!client) return DownloadFailed{client.error()};

    HttpRequest request;
    request.url = task.url;
    request.headers.push_back({"Accept", "*/*"});
    // The client hands a custom Cookie header only to the address's own origin, never across a redirect.
    if (!page.cookie_header.empty()) request.headers.push_back({"Cookie", page.cookie_header});
    if (page.referer) request.headers.push_back({"Referer", *page.referer});

    // The file is made before anything is fetched: a folder that is gone or cannot be written stops the download
    // at once, not after the whole file came.
    if (Status created = partial.create(); !created) return save_failure(task, partial);

    std::optional<DownloadOutcome> stopped;
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
    auto last_report = std::chrono::steady_clock::now() - PROGRESS_INTERVAL;
    HttpStreamHandlers handlers;
    handlers.cancel = task.cancel.get();
    handlers.on_head = [&](const HttpOutcome& head) {
        if (!head.success_status()) {
            stopped = DownloadFailed{status_text(head.status)};
            return false;
        }
        total = exact_length(head);
        task.manager->mark_download_started(task.item.id, total);
        return true;
    };
    handlers.on_data = [&](std::string_view data) {
        if (task.cancel->load()) {
            stopped = DownloadCancelled{};
            return false;
        }
        if (Status written = partial.write(data); !written) {
            stopped = save_failure(task, partial);
            return false;
        }
        received = data.size() > UINT64_MAX - received ? UINT64_MAX : received + data.size();
        auto now = std::chrono::steady_clock::now();
        if (now - last_report >= PROGRESS_INTERVAL) {
            // Writes into a file whose folder was removed still work: the loss would show only at the end.
            if (!partial.still_in_place()) {
                stopped = DownloadFailed{download_save_failure_text(folder_fault(task.item.path), task.item.path)};
                return false;
            }
            task.manager->update_download_progress(task.item.id, received, total);
            last_report = now;
        }
        return true;
    };
    HttpOutcome outcome = client->stream(request, handlers);
    if (stopped) return *stopped;
    if (outcome.failure == HttpFailure::Cancelled) {
        if (task.cancel->load()) return DownloadCancelled{};
        return DownloadFailed{outcome.error};
    }
    if (!outcome.ok()) return DownloadFailed{outcome.error};
    if (Status synced = partial.sync_and_close(); !synced) return save_failure(task, partial);
    if (task.cancel->load()) return DownloadCancelled{};
    return put_in_place(task, partial, received);
}

// Renames the finished file to its target; a file another program made there meanwhile stays, and the download
// takes the next free name instead.
DownloadOutcome put_in_place(TaskInput& task, PartialFile& partial, std::uint64_t received) {
    std::filesystem::path target = task.item.path;
    for (int claim = 0; claim <= MAX_TARGET_CLAIMS; ++claim) {
        auto renamed = rename_without_replacing(partial.path(), target);
        if (!renamed) return DownloadFailed{download_save_failure_text(folder_fault(target), target)};
        if (renamed.value()) {
            DownloadCompleted completed{received, {}};
            if (target != std::filesystem::path(task.item.path)) completed.moved_to = target;
            return completed;
        }
        auto next = task.manager->claim_next_free_target(task.item.id);
        if (!next) return DownloadFailed{next.error()};
        target = std::move(next).value();
    }
    return DownloadFailed{system_error_text(EEXIST)};
}

}  // namespace

std::string download_save_failure_text(int code, const std::filesystem::path& target) {
    const std::string file = target.filename().string();
    const std::string folder = target.parent_path().string();
    switch (code) {
        case ENOENT:
        case ENOTDIR: return "无法保存 " + file + "：下载文件夹 " + folder + " 不存在。请重新创建这个文件夹后再下载。";
        case EACCES:
        case EPERM:
            return "无法保存 " + file + "：没有权限写入下载文件夹 " + folder +
                   "。请检查这个文件夹的所有者与权限（需要当前用户可写）后再下载。";
        case EROFS:
            return "无法保存 " + file + "：下载文件夹 " + folder +
                   " 所在的磁盘是只读的。请把它重新挂载为可写后再下载。";
        case ENOSPC:
        case EDQUOT:
            return "无法保存 " + file + "：下载文件夹 " + folder +
                   " 所在的磁盘空间不足。请清理该磁盘上的文件，腾出空间后再下载。";
        case ESTALE:
            return "无法保存 " + file + "：下载中的文件在下载文件夹 " + folder + " 中被删除或移走了。请重新下载。";
        default: return "无法保存 " + file + " 到下载文件夹 " + folder + "：" + system_error_text(code);
    }
}

namespace {

void run_download_task(TaskInput task) {
    PartialFile partial(part_file_path(task.item.path));
    DownloadOutcome outcome = transfer(task, partial);
    if (!std::holds_alternative<DownloadCompleted>(outcome)) partial.remove();
    // A transfer the program's end broke off is recorded as the next start would record it.
    if (std::holds_alternative<DownloadFailed>(outcome) && task.manager->transfers().stopped())
        outcome = DownloadFailed{INTERRUPTED_TEXT};
    task.manager->finish_download(task.item.id, outcome);
}

}  // namespace

bool is_safe_header_text(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string cookie_header_value(const std::vector<PageCookie>& cookies) {
    std::string header;
    for (const auto& cookie : cookies) {
        if (!is_safe_header_text(cookie.name) || !is_safe_header_text(cookie.value)) continue;
        if (!header.empty()) header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

Result<DownloadItem> start_pending_download(AppHandle& app, const std::shared_ptr<DownloadManager>& manager,
                                            const std::shared_ptr<const DownloadProxySource>& core,
                                            const std::string& id, const std::string& file_name) {
    auto pending = manager->take_pending_download(id);
    RETURN_IF_ERROR(pending);
    AiViewHost* views = app.ai_views();
    if (views == nullptr || !views->has_view(pending->source_label)) return Error{"发起下载的 AI 页面已关闭"};
    auto registered = manager->register_download(pending->source_label, file_name);
    RETURN_IF_ERROR(registered);
    // A transfer may run for hours, so it gets a thread of its own instead of a worker of the command pool; the
    // pool still owns it, so the program waits for it (after stopping its transfer) before anything it uses goes.
    TaskInput input{app, manager, core, registered->item, pending->request_url, registered->cancel_flag};
    const std::string record_id = registered->item.id;
    if (!manager->workers().submit_long([input = std::move(input)]() mutable { run_download_task(std::move(input)); }))
        manager->finish_download(record_id, DownloadFailed{INTERRUPTED_TEXT});
    return registered->item;
}

}  // namespace pellora
