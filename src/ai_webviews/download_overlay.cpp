/*
 * Keeps, for each AI view label, the download card that view's overlay script world shows, and
 * turns that world's button messages into web UI events. show_download_complete_notice stores a
 * fresh random token and the show time before it injects the card script. handle_overlay_message
 * accepts a message only when it carries that token, checks the click's timing against the view's
 * press history, then looks the download up on a worker and emits DOWNLOAD_CARD_ACTION_EVENT. Two
 * mutexes guard the shown-card map and the records pointer separately, and each is held only for a
 * copy or a single map change, never while a script runs.
 */
#include "ai_webviews/download_overlay.h"

#include <sys/random.h>

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ai_webviews/ai_view_page_hooks.h"
#include "ai_webviews/page_scripts.h"
#include "platform/ai_view_host.h"
#include "platform/error_texts.h"
#include "platform/worker_pool.h"

namespace pellora {
namespace {

constexpr const char* unknown_download_text = "下载记录不存在";

// 128 random bits as hexadecimal; empty only when the system has no randomness to give.
std::string new_card_token() {
    // Loops until all 16 bytes are filled, because getrandom may return fewer. Any error or zero
    // return gives the empty token, which handle_overlay_message never accepts, so that card's
    // buttons do nothing.
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got <= 0) return {};
        filled += static_cast<std::size_t>(got);
    }
    // Two lowercase hex digits per byte, high nibble first: a byte 0x3A becomes "3a", so a full
    // token is 32 characters.
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token.push_back(digits[byte >> 4]);
        token.push_back(digits[byte & 15]);
    }
    return token;
}

// An error when the application has no AI view host; otherwise whatever status the host returns
// for the script.
Status run_overlay_script(AppHandle& app, const std::string& label, const std::string& script) {
    AiViewHost* host = app.ai_views();
    if (host == nullptr) return Error{view_unavailable_text};
    return host->run_script(label, script, ScriptWorld::Overlay);
}

}  // namespace

// The pointer is swapped under its own lock. A worker that already copied the old pointer through
// records() keeps that object alive until its job ends.
void DownloadCards::set_records(std::shared_ptr<DownloadCardRecords> records) {
    std::lock_guard lock(records_lock_);
    records_ = std::move(records);
}

std::shared_ptr<DownloadCardRecords> DownloadCards::records() {
    std::lock_guard lock(records_lock_);
    return records_;
}

// Returns a copy, so callers read the card after the lock is released, and later changes to shown_
// do not affect them.
std::optional<DownloadCards::ShownCard> DownloadCards::shown_card(const std::string& label) {
    std::lock_guard lock(shown_lock_);
    auto found = shown_.find(label);
    if (found == shown_.end()) return std::nullopt;
    return found->second;
}

// Example with the default 1000 ms quiet and a latest press past the arming time: a previous press
// 700 ms earlier refuses the click, while one 1200 ms earlier, or none at all, lets it count.
// Without any press, or with a latest press before shown_at plus card_arming_time, the click never
// counts.
bool card_click_counts(PressTimes::Clock::time_point shown_at, const ViewActivity& activity,
                       std::chrono::milliseconds quiet) {
    if (!activity.latest_press || *activity.latest_press < shown_at + card_arming_time) return false;
    return !activity.press_before_latest || *activity.latest_press - *activity.press_before_latest >= quiet;
}

std::optional<OverlayAction> classify_overlay_url(const ParsedUrl& url) {
    if (url.scheme != "https" || url.host != overlay_action_host) return std::nullopt;
    // The serialised form keeps the path byte for byte after the host (and a port, if one was given).
    std::string_view rest = std::string_view(url.text).substr(url.scheme.size() + 3);
    auto path_start = rest.find('/');
    if (path_start == std::string_view::npos) return std::nullopt;
    // Everything between "://" and the first "/" must be the host exactly, so an address with a
    // port or user part yields nothing.
    if (rest.substr(0, path_start) != overlay_action_host) return std::nullopt;
    std::string_view path = rest.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    if (path == "/download-overlay/open") return OverlayAction::Open;
    if (path == "/download-overlay/folder") return OverlayAction::Folder;
    if (path == "/download-overlay/close") return OverlayAction::Close;
    return std::nullopt;
}

void DownloadCards::handle_overlay_message(AppHandle& app, const std::string& label, std::string_view message) {
    // Parsing without exceptions turns malformed text into a discarded value. That value is not an
    // object, so it is dropped like any message that lacks a string action or token.
    nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("action") || !parsed["action"].is_string() ||
        !parsed.contains("token") || !parsed["token"].is_string())
        return;
    const std::string action = parsed["action"].get<std::string>();
    const std::string token = parsed["token"].get<std::string>();
    auto card = shown_card(label);
    // The token is checked before the action. A stale card's message, a message meant for another
    // view and any card whose token came out empty are all ignored.
    if (!card || card->token.empty() || card->token != token) return;

    // Closing needs no timing check, because it only takes the card away.
    if (action == "close") {
        remove_download_feedback(app, label);
        return;
    }
    if (action != "open" && action != "folder") return;
    // The page may have drawn anything over the card or baited a burst of clicks where it would appear: only a
    // press made on the card once it was armed, after a pause, reaches the web UI's confirmation.
    AiViewHost* host = app.ai_views();
    // Without a host the activity lookup is an error, which refuses the click just like a press
    // that came too early.
    auto activity = host ? host->view_activity(label) : Result<ViewActivity>(Error{view_unavailable_text});
    if (!activity ||
        !card_click_counts(card->shown_at, activity.value(), std::chrono::milliseconds(quiet_ms_.load()))) {
        std::cerr << "已忽略下载卡片上的点击：" << label << " 点击过早或过快" << std::endl;
        return;
    }
    // The record is read off the main thread: telling a launcher from a document looks into the file.
    bool queued = workers_.submit([this, &app, label, token, id = card->id, action] {
        auto records = this->records();
        auto download = records ? records->describe_download(id) : Result<CardDownload>(Error{unknown_download_text});
        auto still_shown = shown_card(label);
        // Re-checked after the lookup: if the card was closed or replaced by a newer notice in the
        // meantime, the click is dropped and the new card is left alone.
        if (!still_shown || still_shown->token != token) return;
        if (!download) {
            // The card stays with the reason.
            (void)run_overlay_script(app, label, download_feedback_fail_script(download.error()));
            return;
        }
        // Removing the entry here makes any later job for the same card stop at the token check
        // above, so the event is sent once.
        remove_download_feedback(app, label);
        app.emit(DOWNLOAD_CARD_ACTION_EVENT, {{"id", id},
                                              {"action", action},
                                              {"fileName", download->file_name},
                                              {"sourceLabel", download->source_label},
                                              {"openable", download->openable}});
    });
    // When the pool refuses the job, the click is only logged.
    if (!queued) std::cerr << "已忽略下载卡片上的点击：程序正在退出" << std::endl;
}

void DownloadCards::remove_download_feedback(AppHandle& app, const std::string& label) {
    {
        // The map entry is erased first, under the lock alone, so a message that arrives while the
        // removal script runs is already rejected. A view that no longer exists still loses its
        // entry.
        std::lock_guard lock(shown_lock_);
        shown_.erase(label);
    }
    AiViewHost* host = app.ai_views();
    if (host == nullptr || !host->has_view(label)) return;
    (void)host->run_script(label, download_feedback_removal_script(), ScriptWorld::Overlay);
}

Status DownloadCards::play_download_animation(AppHandle& app, const std::string& label, const std::string& accent) {
    AiViewHost* host = app.ai_views();
    if (host == nullptr || !host->has_view(label)) return Error{view_unavailable_text};
    return host->run_script(label, download_flight_script(normalize_accent(accent)), ScriptWorld::Overlay);
}

Status DownloadCards::show_download_complete_notice(AppHandle& app, const std::string& label, const std::string& id,
                                                    const std::string& file_name, const std::string& accent,
                                                    bool dark_mode) {
    AiViewHost* host = app.ai_views();
    if (host == nullptr || !host->has_view(label)) return Error{view_unavailable_text};
    const std::string token = new_card_token();
    {
        std::lock_guard lock(shown_lock_);
        // Storing the card before the script runs replaces any earlier card of this view, whose
        // token then stops matching. shown_at uses the press clock so card_click_counts can
        // compare it with the view's press times.
        shown_[label] = ShownCard{id, token, PressTimes::Clock::now()};
    }
    // The lifetime is read once per card, so set_card_lifetime affects only cards shown
    // afterwards.
    const std::chrono::milliseconds lifetime{lifetime_ms_.load()};
    return host->run_script(
        label, download_notice_script(file_name, normalize_accent(accent), dark_mode, token, lifetime),
        ScriptWorld::Overlay);
}

std::optional<std::string> DownloadCards::remembered_download_id(const std::string& label) {
    auto card = shown_card(label);
    if (!card) return std::nullopt;
    return card->id;
}

}  // namespace pellora
