#pragma once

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

// The host of the overlay's old action addresses; no real site can have it.
inline constexpr std::string_view overlay_action_host = "pellora-download-overlay.invalid";

enum class OverlayAction { Open, Folder, Close };

// https, the overlay host exactly, and one of the three action paths; query and fragment are not looked at.
// Such addresses are refused wherever they appear and never acted on: the card talks to native code only
// through its own script world.
std::optional<OverlayAction> classify_overlay_url(const ParsedUrl& url);

// A message from the overlay's script world of the view `label`: {"action": …, "token": …}. Acted on only
// when the token is that of the card the view shows now. Main thread.
void handle_overlay_message(AppHandle& app, const std::string& label, std::string_view message);

// The two commands of the web UI. Safe from any thread.
Status play_ai_webview_download_animation(AppHandle& app, const std::string& label, const std::string& accent);
Status show_ai_webview_download_complete_notice(AppHandle& app, const std::string& label, const std::string& id,
                                                const std::string& file_name, const std::string& accent,
                                                bool dark_mode);

// The download id the card in the view is about, if any.
std::optional<std::string> remembered_download_id(const std::string& label);

}  // namespace pellora
