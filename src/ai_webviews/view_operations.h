#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ai_webviews/view_request.h"
#include "platform/ai_view_host.h"
#include "platform/app_handle.h"
#include "platform/result.h"

namespace pellora {

class DownloadManager;

// Creates the AI view of the request, or lays out the existing view with that label (which keeps its address,
// profile and proxy). Checks both addresses before any profile folder is touched. The page's downloads go to
// `downloads`. Safe from any thread.
Status create_ai_webview(AppHandle& app, const CreateAiWebviewRequest& request,
                         std::weak_ptr<DownloadManager> downloads = {});

// Moves the view to the parking rectangle, then hides it.
Status park_ai_webview(AiViewHost& host, const std::string& label);

// Closes every AI view, sign-in pop-up and link relay, trying each; used before an update is installed.
// Fails with "更新前关闭网页失败：" and one "label: error" entry per failed close, joined by "; ".
Status close_all_ai_windows(AppHandle& app);

// The process-wide colour scheme of the AI views (auto at start, never persisted).
WebviewColorScheme current_color_scheme();
// Gives the view the current scheme; failures go to standard error.
void apply_color_scheme(AiViewHost& host, const std::string& label);
// Stores `scheme` and gives it to every AI view and sign-in pop-up; failures go to standard error.
void apply_color_scheme_to_all(AiViewHost* host, WebviewColorScheme scheme);

// Clears the view's browsing data (answering once the engine has finished), then deletes the view's other
// profile folders; folders that live views run on are kept.
Status clear_ai_webview_data(AppHandle& app, const std::string& label, const std::optional<std::string>& proxy_url);

}  // namespace pellora
