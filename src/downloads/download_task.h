#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/download_manager.h"
#include "downloads/download_proxy_source.h"
#include "platform/app_handle.h"
#include "platform/page_downloads.h"

namespace pellora {

// The fixed browser identity the program's own downloads present.
inline constexpr std::string_view DOWNLOAD_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 "
    "Safari/537.36";

// "a=1; b=2" in the view's order; a cookie whose name or value holds CR, LF or NUL is left out.
std::string cookie_header_value(const std::vector<PageCookie>& cookies);
// True when the text can travel in a header line as it is.
bool is_safe_header_text(std::string_view text);

// The proxy a download from the view `source_label` goes through: the running core's, else none for a view of a
// site that loads direct (it needs no proxy to reach its own files). An error when a view that loads through the
// proxy finds no core.
Result<std::optional<std::string>> download_proxy_for(std::string_view source_label,
                                                      const std::shared_ptr<const DownloadProxySource>& core);

// What a download that could not be written to `target` says: the file, its folder, and what the user can do
// about the system's error `code`.
std::string download_save_failure_text(int code, const std::filesystem::path& target);

// Takes the pending request, registers its record under a free name and starts its transfer as a long task of
// the worker pool, which owns it until it ends. A transfer that stopping all transfers breaks off is recorded as
// interrupted ("软件上次退出时下载中断") and leaves no partial file; a finished file never replaces one another
// program made at its target meanwhile, it takes the next free name. Errors: "下载请求已处理或不存在",
// "发起下载的 AI 页面已关闭", or the registration's text.
Result<DownloadItem> start_pending_download(AppHandle& app, const std::shared_ptr<DownloadManager>& manager,
                                            const std::shared_ptr<const DownloadProxySource>& core,
                                            const std::string& id, const std::string& file_name);

}  // namespace pellora
