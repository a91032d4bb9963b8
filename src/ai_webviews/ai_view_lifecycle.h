#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ai_webviews/ai_view_page_hooks.h"
#include "ai_webviews/ai_view_request.h"
#include "ai_webviews/page_recovery.h"
#include "ai_webviews/profiles.h"
#include "platform/ai_view_host.h"
#include "platform/app_handle.h"
#include "platform/result.h"

namespace pellora {

class DownloadManager;

// What the AI views of one program share: what their page handlers run on, the colour scheme they show (auto at start,
// never persisted) and one creation at a time per label. Safe from any thread.
class AiViewState {
public:
    explicit AiViewState(PageServices services, SitePageLimits page_limits = {})
        : services_(std::move(services)), page_limits_(page_limits) {}

    // What the views' page handlers run their work on.
    const PageServices& services() const { return services_; }
    // What a view's page may do while hidden, and how often it loads again by itself.
    const SitePageLimits& page_limits() const { return page_limits_; }

    WebviewColorScheme color_scheme() const { return scheme_.load(); }
    // Gives the view the current scheme; failures go to standard error.
    void apply_color_scheme(AiViewHost& host, const std::string& label);
    // Stores `scheme` and gives it to every AI view and sign-in pop-up; failures go to standard error.
    void apply_color_scheme_to_all(AiViewHost* host, WebviewColorScheme scheme);

    // Two requests for one label (a preload and a switch) must end with one view laid out, not with the second
    // failing because the first created it meanwhile. Other labels go on meanwhile, since a creation may copy a
    // whole profile tree. Taken only on worker threads.
    std::unique_lock<std::mutex> lock_creation_of(const std::string& label);

    // The route folders of the views created here.
    WebviewProfiles& profiles() { return profiles_; }

    // Whether the view `label` has finished a page load since it was created; a page of the window that was loaded
    // again learns from this which views need no loading screen.
    void note_load(const std::string& label, std::string_view phase);
    void forget_loads(const std::string& label);
    bool has_loaded(const std::string& label);

private:
    const PageServices services_;
    const SitePageLimits page_limits_;
    std::atomic<WebviewColorScheme> scheme_{WebviewColorScheme::Auto};
    // Serialises every hand-over of the scheme to views, so the newest scheme is the last one queued.
    std::mutex color_scheme_lock_;
    std::mutex creation_locks_lock_;
    std::map<std::string, std::unique_ptr<std::mutex>> creation_locks_;
    WebviewProfiles profiles_;
    std::mutex loaded_lock_;
    std::set<std::string> loaded_;
};

// Creates the AI view of the request, or lays out the existing view with that label (which keeps its address,
// profile and proxy). Checks both addresses before any profile folder is touched. The page's downloads go to
// `downloads`. Safe from any thread.
Status create_ai_webview(AppHandle& app, AiViewState& views, const CreateAiWebviewRequest& request,
                         std::weak_ptr<DownloadManager> downloads = {});

// Moves the view to the parking rectangle, then hides it.
Status park_ai_webview(AiViewHost& host, const std::string& label);

// Closes every AI view, sign-in pop-up and link relay, trying each; used before an update is installed.
// The views' download cards are forgotten. Fails with "更新前关闭网页失败：" and one "label: error" entry per
// failed close, joined by "; ".
Status close_ai_views_popups_and_relays_trying_each(AppHandle& app, DownloadCards& cards);

// Ends the view's page and closes the view with its sign-in window and link relay, clears its browsing data
// (answering once the engine has finished) and deletes every profile folder of the label, whatever its proxy
// address; folders that live views run on are kept. The caller makes the view anew.
Status clear_ai_webview_data(AppHandle& app, const std::string& label, const std::optional<std::string>& proxy_url);

// The payload of "ai-webview-load-state": {label, phase, url}.
nlohmann::json ai_load_state_payload(std::string_view label, std::string_view phase, std::string_view url);

}  // namespace pellora
