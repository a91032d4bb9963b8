#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_geometry.h"
#include "rules/user_gestures.h"

namespace pellora {

// The overlay's script world and the message channel registered in it.
inline constexpr const char* overlay_script_world = "pellora-download-overlay";
inline constexpr const char* overlay_message_channel = "pelloraDownloadOverlay";

// Where a script given to a view runs: with the page's own scripts, or in the overlay's script world, whose
// globals and message channel page and frame scripts cannot see.
enum class ScriptWorld { Page, Overlay };

// When a navigation is judged. The engine asks before every request of every frame without saying which frame
// it is for, so `Request` may only decide by scheme and by the program's own addresses; the top-level page is
// judged again when its response arrives (`MainFrameResponse`), which frames never are.
enum class NavigationStage { Request, MainFrameResponse };

struct ExtraWindowSpec;

// What a sign-in window does with the document it shows: shows it (a sign-in page), goes out of sight while the
// page finishes and is closed soon after (the site's page the sign-in returns to), or closes (anything else).
enum class PopupPage { Show, Hide, Close };

// How a view answers what its pages do. Every callback runs on the main thread and answers at once. `gesture` is
// the user's press behind the action, which anything the page hands to the desktop must spend.
struct PagePolicy {
    // True lets the navigation go on.
    std::function<bool(const std::string& url, NavigationStage stage, const GestureTicket& gesture)> allow_navigation;
    // The page asked for a new window at `url` ("about:blank" when it gave none). Answers the window the page
    // gets, or null to refuse it.
    std::function<std::shared_ptr<ExtraWindowSpec>(const std::string& url, const GestureTicket& gesture)> new_window;
    // The page asked to print; `gesture` is the user's latest press if it was a moment ago. True shows the print
    // dialog for the top-level page, unless one is already open.
    std::function<bool(const GestureTicket& gesture)> allow_print;
    // The page asked for a chooser of the engine (an `<input type=file>` or `<input type=color>` clicked or
    // activated); `gesture` is the user's latest press if it was a moment ago, in the top-level page and in this
    // view's window. True lets the chooser open, unless one is already open.
    std::function<bool(const GestureTicket& gesture)> allow_chooser;
    // A message posted from the overlay's script world.
    std::function<void(std::string_view message)> overlay_message;
};

// A window a page's new-window request is answered with. It shares the requesting view's browsing context
// (profile, cookies, proxy and start script).
struct ExtraWindowSpec {
    enum class Kind { AuthPopup, LinkRelay };
    Kind kind = Kind::AuthPopup;
    std::string label;
    std::string title;
    // Pop-ups only: the size used when the page asks for none, and the smallest size.
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // Pop-ups only: where the window goes once its page is ready, from the size and the position the page asked
    // for (each only if it asked) and the monitors. Without it the window keeps its default size and place.
    std::function<ScreenRect(std::optional<ScreenRect> size, std::optional<ScreenRect> position,
                             const std::vector<ScreenMonitor>& monitors)>
        place;
    PagePolicy policy;
    // Pop-ups only: a page load of the window ended at `url`.
    std::function<void(const std::string& url)> load_finished;
    // Pop-ups only: what the window does with a document at `url` ("about:blank" included), asked for every page
    // it commits and every address its document takes without a load.
    std::function<PopupPage(const std::string& url)> page_at;
    // Pop-ups only: the window was asked to close or went away; called once.
    std::function<void()> closed;
};

}  // namespace pellora
