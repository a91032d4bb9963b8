#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/app_handle.h"
#include "platform/json_reply.h"
#include "platform/page_process.h"
#include "platform/result.h"

namespace pellora {

// How the one main window is created.
struct WindowDefinition {
    std::string label = "main";
    std::string title;
    std::string url;  // page path on the program's own origin, e.g. "index.html"
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool decorations = true;
    bool transparent = false;
    bool drag_drop_enabled = true;
};

struct SchemeResponse {
    std::string bytes;
    std::string mime_type;
};

// Replies to one bridge call; safe from any thread, called once.
using BridgeReply = std::function<void(Result<JsonReply>)>;

// A load whose first answer has not come after this long is stopped and shown as timed out. A page that has
// answered may take as long as it likes; the web UI shows the site anyway after 25 s, before this.
inline constexpr std::chrono::seconds DEFAULT_PAGE_ANSWER_LIMIT{35};

// How long the window's own page may go without answering the engine (which notices after about 3 s) before it is
// reported as hung.
inline constexpr std::chrono::seconds DEFAULT_SHELL_PAGE_HANG_LIMIT{5};

struct DesktopOptions {
    std::string application_id;
    bool single_instance = true;
    WindowDefinition main_window;
    // Serves the main window's own origin (scheme://localhost/…); runs on a worker thread, several at once, and may
    // still run after the event loop has ended.
    std::function<SchemeResponse(std::string_view path)> serve;
    // Raw 8-bit RGBA pixels of the square window and tray icon, rows top to bottom.
    std::span<const unsigned char> icon_rgba;
    int icon_size = 0;
    // How long a site view's load may wait for its first answer before it is stopped and shown as timed out.
    std::chrono::seconds page_answer_limit = DEFAULT_PAGE_ANSWER_LIMIT;
    // How much longer than the engine's own notice the window's page may stay unanswering before it counts as hung.
    std::chrono::seconds shell_page_hang_limit = DEFAULT_SHELL_PAGE_HANG_LIMIT;
    // The engine modules loaded into the window page's processes (how they name themselves to the program).
    std::filesystem::path engine_module_folder;
};

// How long the main window must stay where the user left it before its place counts as settled.
inline constexpr std::chrono::milliseconds WINDOW_SETTLE_DELAY{600};

struct DesktopEvents {
    // Once, on the main thread, after the main window exists and before the event loop handles anything else.
    // An error stops the program.
    std::function<Status()> setup;
    // A command from the main window's web UI; false when the name is unknown. Main thread.
    std::function<bool(std::string_view name, const nlohmann::json& args, BridgeReply reply)> command;
    // Another start of the program was handed to this one. Main thread.
    std::function<void()> second_instance;
    // The user moved or resized the main window and then left it alone for `WINDOW_SETTLE_DELAY`, shown and not
    // minimised; also at once when the program is asked to end before that wait is over. Not for the place the
    // window manager gives the window as it appears, nor for places the program itself asks for. Main thread.
    std::function<void()> window_settled;
    // The window was closed by the window manager, or the process got SIGTERM / SIGINT / SIGHUP (the session
    // ends): the program must end.
    // Main thread; the handler releases what must not outlive the program and then calls exit().
    std::function<void()> shutdown_requested;
    // The engine's process behind the main window's own page ended (it crashed, the kernel ended it, or the
    // program did): the window shows its last picture and answers nothing until the page is loaded again. Main
    // thread.
    std::function<void(PageProcessEnd why)> shell_page_process_ended;
    // The main window's page has not answered the engine for `shell_page_hang_limit` past the engine's own notice.
    // Main thread.
    std::function<void()> shell_page_hung;
};

// The desktop runtime: GTK main loop, single instance, the main window with its web UI and bridge.
class Desktop : public AppHandle {
public:
    // The scheme of the program's own origin.
    static constexpr const char* scheme = "pellora";

    static std::unique_ptr<Desktop> create(DesktopOptions options, DesktopEvents events);

    // Runs the event loop until exit(); returns the exit code. Main thread.
    virtual int run() = 0;
    // Takes the site views, the window and its web UI down, and leaves nothing of the toolkit or the engine a way
    // back into the program: after the loop has ended, before the services the views borrow go. The object
    // itself stays, answering nothing, for the services that still hold it. Main thread; once.
    virtual void shut_down() = 0;

    // Runs `script` (an async function body; it may `await`) in the view labelled `label` ("main" for the
    // web UI) and answers its JSON result. For tests and diagnostics; blocks for the main loop, so on the main
    // thread it fails at once instead.
    virtual Result<nlohmann::json> evaluate_in_view(const std::string& label, const std::string& script) = 0;

    // Loads the web UI afresh in the main window (a new process when the old one ended). Any thread.
    virtual void reload_shell_page() = 0;
    // Ends the engine's process behind the main window's page; `shell_page_process_ended` follows. Any thread.
    virtual void end_shell_page_process() = 0;
    // Shows `html` in the main window in place of the web UI, on the program's own origin. Any thread.
    virtual void show_shell_page_html(const std::string& html) = 0;
    // The engine's process that shows the main window's page now, when known. Any thread.
    virtual std::optional<pid_t> shell_page_process() = 0;
    // Announces through `window_settled` at once, before returning, a move or resize of the user's that has not
    // rested yet: the program is about to end. Any thread; waits for the main loop.
    virtual void settle_window_now() = 0;
};

}  // namespace pellora
