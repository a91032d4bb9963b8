#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai_webviews/parsed_url.h"
#include "platform/app_handle.h"
#include "platform/result.h"
#include "platform/view_presses.h"

namespace pellora {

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

// Registered once the download manager exists; null unregisters. Until then both buttons answer as for an
// unknown download. Safe from any thread.
void set_download_card_records(std::shared_ptr<DownloadCardRecords> records);

// Sent to the web UI when the user clicked "打开文件" or "文件夹" on a card: {"id", "action" ("open" or
// "folder"), "fileName", "sourceLabel", "openable"}. The page draws the card and may have hidden it under
// something of its own, so the web UI confirms in its own dialog before it opens anything.
inline constexpr const char* DOWNLOAD_CARD_ACTION_EVENT = "download-card-action";

// How long after it is shown the card's buttons start to count, and how long before a press no other press
// may have come for the press's click to count.
inline constexpr std::chrono::milliseconds card_arming_time{500};
inline constexpr std::chrono::milliseconds quiet_before_press{1000};

// Whether a click counts for a card shown at `shown_at`: its own press (the latest) came once the card was
// armed, with no other press in the second before it.
bool card_click_counts(PressTimes::Clock::time_point shown_at, const ViewActivity& activity);

// A host no real site can have, reserved for the card's actions.
inline constexpr std::string_view overlay_action_host = "pellora-download-overlay.invalid";

enum class OverlayAction { Open, Folder, Close };

// https, the overlay host exactly, and one of the three action paths; query and fragment are not looked at.
// The card never navigates: it reports on the channel of its own script world. A page that navigates to such an
// address is refused and nothing is acted on.
std::optional<OverlayAction> classify_overlay_url(const ParsedUrl& url);

// A message from the overlay's script world of the view `label`: {"action": …, "token": …}. Acted on only
// when the token is that of the card the view shows now; "open" and "folder" only for a click that counts
// (`card_click_counts`), and then only handed to the web UI (DOWNLOAD_CARD_ACTION_EVENT) and the card taken
// away. Main thread.
void handle_overlay_message(AppHandle& app, const std::string& label, std::string_view message);

// The two commands of the web UI. Safe from any thread.
Status play_ai_webview_download_animation(AppHandle& app, const std::string& label, const std::string& accent);
Status show_ai_webview_download_complete_notice(AppHandle& app, const std::string& label, const std::string& id,
                                                const std::string& file_name, const std::string& accent,
                                                bool dark_mode);

// How long a card stays before it closes itself: nine seconds unless changed. Safe from any thread.
inline constexpr std::chrono::milliseconds default_card_lifetime{9000};
void set_download_card_lifetime(std::chrono::milliseconds lifetime);

// The download id the card in the view is about, if any.
std::optional<std::string> remembered_download_id(const std::string& label);

}  // namespace pellora
