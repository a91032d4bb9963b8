#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine_processes.h"
#include "platform/page_downloads.h"
#include "platform/page_load_error.h"
#include "platform/page_policy.h"
#include "platform/page_process.h"
#include "platform/result.h"
#include "platform/view_presses.h"

namespace pellora {

// A view's rectangle in logical pixels of the main window's client area.
struct ViewBounds {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;
};

// Where a view actually is, as the toolkit holds it (for checks and diagnostics).
struct ViewPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool visible = false;
};

// The engine's preferred colour scheme, which is also the scheme the AI views are asked for.
enum class PreferredColorScheme : std::uint8_t { Auto = 0, Light = 1, Dark = 2 };

// One end of a view's page process, as the host saw it.
struct PageProcessEnding {
    PageProcessEnd cause = PageProcessEnd::Crashed;
    std::string url;      // the address the view showed
    bool hidden = false;  // the view is hidden: it loads again when next shown
};

// What a view whose page's process ended loads next: its address again, or `replacement_page` in its place (the
// address stays the view's, so a reload asks for it again).
struct PageRecovery {
    std::string replacement_page;  // empty: load the address again
};

// Everything a new AI view is built from. The callbacks run on the main thread and must answer at once.
struct AiViewSpec {
    std::string label;
    std::string url;                       // absolute, already checked
    std::filesystem::path profile_folder;  // the route folder: one browsing context per folder
    std::optional<std::string> proxy_url;  // already checked; loopback hosts always go direct
    bool transparent = false;
    bool drag_drop_enabled = true;
    ViewBounds bounds;         // already raised to at least 1 x 1
    std::string start_script;  // runs at document start in every frame; empty for none
    // A page load of the top frame began ("started") or ended ("finished") at `url`.
    std::function<void(std::string_view phase, const std::string& url)> load_changed;
    // Navigation, new windows and the overlay's messages; empty callbacks leave the engine's defaults.
    PagePolicy page_policy;
    // The page shown in place of a top-frame load that failed; empty leaves the engine's own.
    std::function<std::string(const LoadError& error)> failed_load_page;
    PageDownloadHooks downloads;  // also serves the view's pop-ups
    // The page's process ended and the view shows nothing until it loads again; the answer says what it loads
    // (a view on screen at once, a hidden one when it is next shown). Empty: the address again.
    std::function<PageRecovery(const PageProcessEnding& ending)> page_process_ended;
    // A hidden view whose page does not answer for this long has its process ended; zero leaves it running.
    std::chrono::seconds hidden_answer_limit{0};
    // A hidden view whose page's process keeps the processor busier than this has it ended too; no cores leave
    // it running.
    CpuBound hidden_cpu_bound;
    // How long a user's press lets the view's pages (and the windows they open) start what needs one.
    UserGestures::Clock::duration press_lifetime = UserGestures::default_press_lifetime;
};

// The AI site views inside the main window: a label → view registry over the main window's view layer.
// Every member is safe from any thread (work is carried to the main thread inside); the members that wait
// for the main thread must not be called while the main thread waits for the caller.
class AiViewHost {
public:
    virtual ~AiViewHost() = default;

    // Builds the view and puts it into the main window at its bounds, shown. Fails with the toolkit's text,
    // or when a view already has the label.
    virtual Status create_view(const AiViewSpec& spec) = 0;
    virtual bool has_view(const std::string& label) = 0;
    // A snapshot of the labels of all views, in no fixed order.
    virtual std::vector<std::string> view_labels() = 0;

    // Width and height below 1 (or not a number) are raised to 1 here as well.
    virtual Status set_view_bounds(const std::string& label, const ViewBounds& bounds) = 0;
    virtual Status show_view(const std::string& label) = 0;
    virtual Status hide_view(const std::string& label) = 0;
    // Shows the view and gives it keyboard focus.
    virtual Status focus_view(const std::string& label) = 0;
    // Loads the view's address again: afresh in a new process when the page's process has ended or the page does
    // not answer the reload.
    virtual Status reload_view(const std::string& label) = 0;
    // Removes the view; its label is free again at once.
    virtual Status close_view(const std::string& label) = 0;
    virtual Status set_view_zoom(const std::string& label, double factor) = 0;
    virtual Result<std::string> view_url(const std::string& label) = 0;
    virtual Result<ViewPlacement> view_placement(const std::string& label) = 0;

    // Ends the view's page at once (its process, without its unload handlers) and closes the view, then clears
    // every kind of browsing data of its context and answers once the engine has finished. Waits for the main
    // loop, so on the main thread it fails at once instead.
    virtual Status clear_view_data(const std::string& label) = 0;

    // Queues the job that gives the view `label` the scheme; the scheme is process-wide in this engine, so
    // the job reaches every view. Fails only when the job cannot be queued (no such view).
    virtual Status schedule_color_scheme(const std::string& label, PreferredColorScheme scheme) = 0;

    // Starts `script` in the top-level page of the view (or pop-up) `label`; fails only when it cannot be
    // started. Its outcome is not awaited. A host without pages has no view to run it in.
    virtual Status run_script(const std::string&, const std::string&, ScriptWorld) { return Error{"AI WebView 不可用"}; }
    // Loads `url` in the view (or pop-up) `label`.
    virtual Status navigate_view(const std::string&, const std::string&) { return Error{"AI WebView 不可用"}; }
    // The cookies the view holds for `url`. Waits for the engine: never call it on the main thread.
    virtual Result<std::vector<PageCookie>> view_cookies(const std::string& label, const std::string& url) {
        (void)label, (void)url;
        return Error{"AI WebView 不可用"};
    }

    // Whether the view (or pop-up) is on screen now and when the user last pressed in it or in the
    // windows its pages opened.
    virtual Result<ViewActivity> view_activity(const std::string& label) {
        (void)label;
        return Error{"AI WebView 不可用"};
    }

    // The route folders of all live views.
    virtual std::vector<std::filesystem::path> profile_folders_in_use() = 0;
};

}  // namespace pellora
