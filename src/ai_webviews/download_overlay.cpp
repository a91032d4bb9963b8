#include "ai_webviews/download_overlay.h"

#include <sys/random.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ai_webviews/page_scripts.h"
#include "ai_webviews/view_hooks.h"
#include "ai_webviews/view_rules.h"
#include "platform/ai_view_host.h"

namespace pellora {
namespace {

constexpr const char* unknown_download_text = "下载记录不存在";

// The card a view shows: the download it is about and the one-off token its buttons must carry.
struct ShownCard {
    std::string id;
    std::string token;
};

std::mutex feedback_lock;
std::map<std::string, ShownCard> download_feedback_ids;

std::atomic<std::chrono::milliseconds::rep> card_lifetime_ms{default_card_lifetime.count()};

std::mutex actions_lock;
std::shared_ptr<DownloadFileActions> registered_actions;

std::shared_ptr<DownloadFileActions> file_actions() {
    std::lock_guard lock(actions_lock);
    return registered_actions;
}

std::optional<ShownCard> shown_card(const std::string& label) {
    std::lock_guard lock(feedback_lock);
    auto found = download_feedback_ids.find(label);
    if (found == download_feedback_ids.end()) return std::nullopt;
    return found->second;
}

// 128 random bits as hexadecimal; empty only when the system has no randomness to give.
std::string new_card_token() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got <= 0) return {};
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token.push_back(digits[byte >> 4]);
        token.push_back(digits[byte & 15]);
    }
    return token;
}

Status run_overlay_script(AppHandle& app, const std::string& label, const std::string& script) {
    AiViewHost* host = app.ai_views();
    if (host == nullptr) return Error{view_unavailable_text};
    return host->run_script(label, script, ScriptWorld::Overlay);
}

}  // namespace

void set_download_file_actions(std::shared_ptr<DownloadFileActions> actions) {
    std::lock_guard lock(actions_lock);
    registered_actions = std::move(actions);
}

std::optional<OverlayAction> classify_overlay_url(const ParsedUrl& url) {
    if (url.scheme != "https" || url.host != overlay_action_host) return std::nullopt;
    // The serialised form keeps the path byte for byte after the host (and a port, if one was given).
    std::string_view rest = std::string_view(url.text).substr(url.scheme.size() + 3);
    auto path_start = rest.find('/');
    if (path_start == std::string_view::npos) return std::nullopt;
    if (rest.substr(0, path_start) != overlay_action_host) return std::nullopt;
    std::string_view path = rest.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    if (path == "/download-overlay/open") return OverlayAction::Open;
    if (path == "/download-overlay/folder") return OverlayAction::Folder;
    if (path == "/download-overlay/close") return OverlayAction::Close;
    return std::nullopt;
}

void handle_overlay_message(AppHandle& app, const std::string& label, std::string_view message) {
    nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("action") || !parsed["action"].is_string() ||
        !parsed.contains("token") || !parsed["token"].is_string())
        return;
    const std::string action = parsed["action"].get<std::string>();
    const std::string token = parsed["token"].get<std::string>();
    auto card = shown_card(label);
    if (!card || card->token.empty() || card->token != token) return;

    if (action == "close") {
        remove_download_feedback(app, label);
        return;
    }
    if (action != "open" && action != "folder") return;
    auto finished = [&app, label, token](Status done) {
        // The answer may come after the card has gone or been replaced by another download's card.
        auto still_shown = shown_card(label);
        if (!still_shown || still_shown->token != token) return;
        if (done) {
            remove_download_feedback(app, label);
            return;
        }
        // The card stays with the reason, and the download stays remembered, so the user can try again.
        (void)run_overlay_script(app, label, download_feedback_fail_script(done.error()));
    };
    auto actions = file_actions();
    if (!actions) return finished(Error{unknown_download_text});
    if (action == "open") return actions->open_downloaded_file(card->id, finished);
    actions->reveal_download_folder(card->id, finished);
}

void remove_download_feedback(AppHandle& app, const std::string& label) {
    {
        std::lock_guard lock(feedback_lock);
        download_feedback_ids.erase(label);
    }
    AiViewHost* host = app.ai_views();
    if (host == nullptr || !host->has_view(label)) return;
    (void)host->run_script(label, download_feedback_removal_script(), ScriptWorld::Overlay);
}

Status play_ai_webview_download_animation(AppHandle& app, const std::string& label, const std::string& accent) {
    AiViewHost* host = app.ai_views();
    if (host == nullptr || !host->has_view(label)) return Error{view_unavailable_text};
    return host->run_script(label, download_flight_script(normalize_accent(accent)), ScriptWorld::Overlay);
}

Status show_ai_webview_download_complete_notice(AppHandle& app, const std::string& label, const std::string& id,
                                                const std::string& file_name, const std::string& accent,
                                                bool dark_mode) {
    AiViewHost* host = app.ai_views();
    if (host == nullptr || !host->has_view(label)) return Error{view_unavailable_text};
    const std::string token = new_card_token();
    {
        std::lock_guard lock(feedback_lock);
        download_feedback_ids[label] = ShownCard{id, token};
    }
    const std::chrono::milliseconds lifetime{card_lifetime_ms.load()};
    return host->run_script(
        label, download_notice_script(file_name, normalize_accent(accent), dark_mode, token, lifetime),
        ScriptWorld::Overlay);
}

void set_download_card_lifetime(std::chrono::milliseconds lifetime) { card_lifetime_ms.store(lifetime.count()); }

std::optional<std::string> remembered_download_id(const std::string& label) {
    auto card = shown_card(label);
    if (!card) return std::nullopt;
    return card->id;
}

}  // namespace pellora
