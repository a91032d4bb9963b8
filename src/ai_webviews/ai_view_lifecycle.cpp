#include "ai_webviews/ai_view_lifecycle.h"

#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>

#include "ai_webviews/ai_view_geometry.h"
#include "ai_webviews/ai_view_labels.h"
#include "ai_webviews/download_overlay.h"
#include "ai_webviews/page_recovery.h"
#include "ai_webviews/parsed_url.h"
#include "ai_webviews/profiles.h"
#include "platform/atomic_file.h"
#include "platform/descriptor_limit.h"
#include "platform/error_texts.h"
#include "platform/native_events.h"

namespace pellora {
namespace {

// What a new view with a context of its own opens here (8: its processes' channels, the engine's pipes and event
// descriptors), and a reserve of 16 for the rest of the program (transfers, files, the core's pipes). The engine
// aborts the whole program when it cannot open one of them, so a view that might not get them all is refused.
constexpr std::size_t NEW_VIEW_DESCRIPTORS = 24;
constexpr const char* descriptors_exhausted_text =
    "Pellora 可打开的文件数已接近系统上限，无法再打开新的 AI 网页。已打开的网页不受影响；请退出 Pellora，"
    "提高打开文件数上限（ulimit -n）后重新启动。";

FolderInUse folders_in_use_by(AiViewHost* host) {
    return [host](const std::filesystem::path& folder) {
        if (host == nullptr) return false;
        for (const auto& live : host->profile_folders_in_use())
            if (live.lexically_normal() == folder.lexically_normal()) return true;
        return false;
    };
}

// The route folder and the two folders above it that are ours, private to the user. The engine would
// otherwise create them readable by everyone.
Status make_profile_folders_private(const std::filesystem::path& route_folder) {
    for (const auto& folder : {route_folder.parent_path().parent_path(), route_folder.parent_path(), route_folder})
        RETURN_IF_ERROR(create_private_folder(folder));
    return {};
}

}  // namespace

std::unique_lock<std::mutex> AiViewState::lock_creation_of(const std::string& label) {
    std::mutex* lock = nullptr;
    {
        std::lock_guard registry(creation_locks_lock_);
        auto& entry = creation_locks_[label];
        if (!entry) entry = std::make_unique<std::mutex>();
        lock = entry.get();
    }
    return std::unique_lock(*lock);
}

Status create_ai_webview(AppHandle& app, AiViewState& views, const CreateAiWebviewRequest& request,
                         std::weak_ptr<DownloadManager> downloads) {
    auto creation = views.lock_creation_of(request.label);
    const ViewBounds bounds = normalized_view_bounds({request.x, request.y, request.width, request.height});
    AiViewHost* host = app.ai_views();
    if (host != nullptr && host->has_view(request.label)) {
        RETURN_IF_ERROR(host->set_view_bounds(request.label, bounds));
        views.apply_color_scheme(*host, request.label);
        return {};
    }
    if (host == nullptr) return Error{main_window_unavailable_text};
    if (!has_descriptor_headroom(descriptor_use(), NEW_VIEW_DESCRIPTORS)) return Error{descriptors_exhausted_text};

    auto start_url = parse_url(request.url);
    RETURN_IF_ERROR(start_url);
    // The proxy address is checked before any profile folder is prepared, so a bad address moves nothing.
    std::optional<std::string> proxy_address;
    if (request.proxy_url) {
        auto proxy = parse_url(*request.proxy_url);
        RETURN_IF_ERROR(proxy);
        proxy_address = proxy->text;
    }

    auto prepared = views.profiles().prepare(request.label, request.proxy_url, folders_in_use_by(host));
    RETURN_IF_ERROR(prepared);
    const std::filesystem::path& folder = prepared.value();
    RETURN_IF_ERROR(make_profile_folders_private(folder));

    AiViewSpec spec;
    spec.label = request.label;
    spec.url = start_url->text;
    spec.profile_folder = folder;
    spec.proxy_url = proxy_address;
    spec.transparent = request.transparent;
    spec.drag_drop_enabled = request.drag_drop_enabled;
    spec.bounds = bounds;
    views.forget_loads(request.label);
    spec.load_changed = [&app, &views, label = request.label](std::string_view phase, const std::string& url) {
        views.note_load(label, phase);
        app.emit(ai_load_state_event, ai_load_state_payload(label, phase, url));
    };
    // A site whose page's process ends loads again by itself, a bounded number of times, with a notice.
    const SitePageLimits& limits = views.page_limits();
    spec.page_process_ended = [label = request.label, budget = std::make_shared<RestartBudget>(limits.restarts),
                               tell_user = views.services().tell_user](const PageProcessEnding& ending) {
        return recover_page(label, ending, *budget, RestartBudget::Clock::now(), tell_user);
    };
    spec.hidden_answer_limit = limits.hidden_answer;
    spec.hidden_cpu_bound = limits.hidden_cpu;
    spec.press_lifetime = limits.press_lifetime;
    add_page_hooks(app,
                   ViewHookContext{request.label, start_url.value(), folder, request.proxy_url, std::move(downloads),
                                   views.services()},
                   spec);
    RETURN_IF_ERROR(host->create_view(spec));

    views.apply_color_scheme(*host, request.label);
    // The main window's resize zones are handled on the toplevel itself, so a new view needs no re-install.
    return {};
}

void AiViewState::note_load(const std::string& label, std::string_view phase) {
    if (phase != "finished") return;
    std::lock_guard lock(loaded_lock_);
    loaded_.insert(label);
}

void AiViewState::forget_loads(const std::string& label) {
    std::lock_guard lock(loaded_lock_);
    loaded_.erase(label);
}

bool AiViewState::has_loaded(const std::string& label) {
    std::lock_guard lock(loaded_lock_);
    return loaded_.contains(label);
}

Status park_ai_webview(AiViewHost& host, const std::string& label) {
    const ViewBounds parked = parking_bounds();
    RETURN_IF_ERROR(host.set_view_bounds(label, parked));
    return host.hide_view(label);
}

Status close_ai_views_popups_and_relays_trying_each(AppHandle& app, DownloadCards& cards) {
    AiViewHost* host = app.ai_views();
    if (host == nullptr) return {};
    std::vector<std::string> failures;
    for (const auto& label : host->view_labels()) {
        if (is_ai_view_label(label)) cards.remove_download_feedback(app, label);
        if (!is_ai_view_label(label) && !is_auth_popup_label(label) && !is_link_relay_label(label)) continue;
        if (Status closed = host->close_view(label); !closed) failures.push_back(label + ": " + closed.error());
    }
    if (failures.empty()) return {};
    std::string text = "更新前关闭网页失败：";
    for (std::size_t i = 0; i < failures.size(); ++i) text += (i ? "; " : "") + failures[i];
    return Error{text};
}

void AiViewState::apply_color_scheme(AiViewHost& host, const std::string& label) {
    std::lock_guard lock(color_scheme_lock_);
    if (Status scheduled = host.schedule_color_scheme(label, color_scheme()); !scheduled)
        std::cerr << "failed to schedule authoritative WebView color scheme: " << scheduled.error() << std::endl;
}

void AiViewState::apply_color_scheme_to_all(AiViewHost* host, WebviewColorScheme scheme) {
    scheme_.store(scheme);
    std::lock_guard lock(color_scheme_lock_);
    // A newer call may have stored its scheme meanwhile; the newest one is what views must end with.
    const WebviewColorScheme newest = color_scheme();
    if (host == nullptr) return;
    for (const auto& label : host->view_labels()) {
        if (!is_ai_view_label(label) && !is_auth_popup_label(label)) continue;
        if (Status scheduled = host->schedule_color_scheme(label, newest); !scheduled)
            std::cerr << "failed to schedule color scheme for " << label << ": " << scheduled.error() << std::endl;
    }
}

Status clear_ai_webview_data(AppHandle& app, const std::string& label, const std::optional<std::string>&) {
    AiViewHost* host = app.ai_views();
    if (host == nullptr || !host->has_view(label)) return Error{view_unavailable_text};
    // The sign-in window and the relay share the page's process and session, so they go before it.
    for (const auto& window : {auth_popup_label_of(label), link_relay_label_of(label)})
        if (host->has_view(window)) (void)host->close_view(window);
    // The engine's clear empties the session the page's last requests may still answer into; the files go
    // besides, whatever that session still holds open, so the next view starts on nothing of the old one.
    if (Status cleared = host->clear_view_data(label); !cleared)
        std::cerr << "failed to clear the browsing data of " << label << ": " << cleared.error() << std::endl;
    auto root = webview_profile_root(label);
    RETURN_IF_ERROR(root);
    return remove_webview_profile(root.value(), {}, folders_in_use_by(host));
}

nlohmann::json ai_load_state_payload(std::string_view label, std::string_view phase, std::string_view url) {
    nlohmann::json payload;  // the keys sort as label, phase, url
    payload["label"] = std::string(label);
    payload["phase"] = std::string(phase);
    payload["url"] = std::string(url);
    return payload;
}

}  // namespace pellora
