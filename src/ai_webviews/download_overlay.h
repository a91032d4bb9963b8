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

namespace pellora {

// The download manager's services behind the card's "打开文件" and "文件夹" buttons. Each answers through `done`
// exactly once, on the main thread (at once, or later when the desktop has answered): the card never waits.
class DownloadFileActions {
public:
    using Done = std::function<void(Status)>;
    virtual ~DownloadFileActions() = default;
    virtual void open_downloaded_file(const std::string& id, Done done) = 0;
    virtual void reveal_download_folder(const std::string& id, Done done) = 0;
};

// Registered once the download manager exists; null unregisters. Until then both buttons answer as for an
// unknown download. Safe from any thread.
void set_download_file_actions(std::shared_ptr<DownloadFileActions> actions);

// A host no real site can have, reserved for the card's actions.
inline constexpr std::string_view overlay_action_host = "pellora-download-overlay.invalid";

enum class OverlayAction { Open, Folder, Close };

// https, the overlay host exactly, and one of the three action paths; query and fragment are not looked at.
// The card never navigates: it reports on the channel of its own script world. A page that navigates to such an
// address is refused and nothing is acted on.
std::optional<OverlayAction> classify_overlay_url(const ParsedUrl& url);

// A message from the overlay's script world of the view `label`: {"action": …, "token": …}. Acted on only
// when the token is that of the card the view shows now. Main thread.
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
