#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ai_webviews/parsed_url.h"
#include "config/native_contract.h"
#include "platform/app_handle.h"
#include "platform/native_events.h"
#include "platform/result.h"
#include "platform/view_presses.h"

namespace pellora {

class WorkerPool;

// What the card's "打开文件" and "文件夹" buttons need to know of the download they are about, for the
// confirmation the web UI asks before anything is opened.
struct CardDownload {
    std::string file_name;
    std::string source_label;  // the view whose page started the download
    bool openable = true;      // false: a launcher or program a page made itself, only ever shown in its folder
};

// The download manager's records behind the card. Called on a worker thread.
class DownloadCardRecords {
public:
    virtual ~DownloadCardRecords() = default;
    // Error: "下载记录不存在".
    virtual Result<CardDownload> describe_download(const std::string& id) = 0;
};

// Sent to the web UI when the user clicked "打开文件" or "文件夹" on a card: {"id", "action" ("open" or
// "folder"), "fileName", "sourceLabel", "openable"}. The page draws the card and may have hidden it under
// something of its own, so the web UI confirms in its own dialog before it opens anything.
inline constexpr const char* DOWNLOAD_CARD_ACTION_EVENT = download_card_action_event.data();

// How long after it is shown the card's buttons start to count, and how long before a press no other press
// may have come for the press's click to count (unless the cards are told otherwise).
inline constexpr std::chrono::milliseconds card_arming_time{DOWNLOAD_CARD_ARMING_MS};
inline constexpr std::chrono::milliseconds default_quiet_before_press{1000};

// Whether a click counts for a card shown at `shown_at`: its own press (the latest) came once the card was
// armed, with no other press in the `quiet` before it.
bool card_click_counts(PressTimes::Clock::time_point shown_at, const ViewActivity& activity,
                       std::chrono::milliseconds quiet = default_quiet_before_press);

// A host no real site can have, reserved for the card's actions.
inline constexpr std::string_view overlay_action_host = "pellora-download-overlay.invalid";

enum class OverlayAction { Open, Folder, Close };

// https, the overlay host exactly, and one of the three action paths; query and fragment are not looked at.
// The card never navigates: it reports on the channel of its own script world. A page that navigates to such an
// address is refused and nothing is acted on.
std::optional<OverlayAction> classify_overlay_url(const ParsedUrl& url);

// How long a card stays before it closes itself unless changed.
inline constexpr std::chrono::milliseconds default_card_lifetime{9000};

// The download cards of one application's AI views: which card each view shows (its download, its one-off token,
// when it was put up), how long cards stay, and the records behind their buttons. The application creates it
// and passes it to the views' handlers and the commands. Every member is safe from any thread.
class DownloadCards {
public:
    // The record look-ups of clicked buttons run on `workers`, which must outlive the cards.
    explicit DownloadCards(WorkerPool& workers) : workers_(workers) {}
    DownloadCards(const DownloadCards&) = delete;
    DownloadCards& operator=(const DownloadCards&) = delete;

    // Registered once the download manager exists; null unregisters. Until then both buttons answer as for an
    // unknown download.
    void set_records(std::shared_ptr<DownloadCardRecords> records);

    // A message from the overlay's script world of the view `label`: {"action": …, "token": …}. Acted on only
    // when the token is that of the card the view shows now; "open" and "folder" only for a click that counts
    // (`card_click_counts`), and then only handed to the web UI (DOWNLOAD_CARD_ACTION_EVENT) and the card taken
    // away. Main thread.
    void handle_overlay_message(AppHandle& app, const std::string& label, std::string_view message);

    // The two commands of the web UI.
    Status play_download_animation(AppHandle& app, const std::string& label, const std::string& accent);
    Status show_download_complete_notice(AppHandle& app, const std::string& label, const std::string& id,
                                         const std::string& file_name, const std::string& accent, bool dark_mode);

    // Forgets the download remembered for the label and removes the card from its page. Never fails towards the
    // caller.
    void remove_download_feedback(AppHandle& app, const std::string& label);

    void set_card_lifetime(std::chrono::milliseconds lifetime) { lifetime_ms_.store(lifetime.count()); }
    // How long no other press may come before the press of a click that counts.
    void set_quiet_before_press(std::chrono::milliseconds quiet) { quiet_ms_.store(quiet.count()); }

    // The download id the card in the view is about, if any.
    std::optional<std::string> remembered_download_id(const std::string& label);

private:
    // The card a view shows: the download it is about, the one-off token its buttons must carry and when it was
    // put up.
    struct ShownCard {
        std::string id;
        std::string token;
        PressTimes::Clock::time_point shown_at;
    };

    std::optional<ShownCard> shown_card(const std::string& label);
    std::shared_ptr<DownloadCardRecords> records();

    WorkerPool& workers_;
    std::mutex shown_lock_;
    std::map<std::string, ShownCard> shown_;
    std::atomic<std::chrono::milliseconds::rep> lifetime_ms_{default_card_lifetime.count()};
    std::atomic<std::chrono::milliseconds::rep> quiet_ms_{default_quiet_before_press.count()};
    std::mutex records_lock_;
    std::shared_ptr<DownloadCardRecords> records_;
};

}  // namespace pellora
