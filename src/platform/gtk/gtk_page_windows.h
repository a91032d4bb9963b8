#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/page_policy.h"
#include "platform/result.h"
#include "rules/user_gestures.h"
#include "platform/view_presses.h"

namespace pellora {

// The label → view registry that sign-in pop-ups and link relays join, so they are found, given scripts and
// closed by label like the views themselves. Main thread.
class PageWindowRegistry {
public:
    virtual ~PageWindowRegistry() = default;
    virtual void adopt_window_view(const std::string& label, WebKitWebView* view,
                                   const std::filesystem::path& profile_folder) = 0;
    // Forgets the label only while it still names `view`.
    virtual void forget_window_view(const std::string& label, WebKitWebView* view) = 0;
    virtual WebKitWebView* find_view_widget(const std::string& label) = 0;
    // True while the registry itself takes its views down; windows then report nothing.
    virtual bool tearing_down() const = 0;
};

// Connects `policy` to a view that has just been built and has loaded nothing yet; `content` is its content
// manager, which its pop-ups share. Main thread.
void attach_page_policy(WebKitWebView* view, WebKitUserContentManager* content, PagePolicy policy,
                        PageWindowRegistry& registry, const std::filesystem::path& profile_folder);

// The user's presses counted for the view (shared with the windows its pages opened), or none before
// `attach_page_policy`; `share_user_gestures` gives a view the counts it shares. Main thread.
std::shared_ptr<UserGestures> view_user_gestures(WebKitWebView* view);
// The press behind a download of `url` that the view's page just began, given once. Main thread.
GestureTicket view_download_press(WebKitWebView* view, const std::string& url);
void share_user_gestures(WebKitWebView* view, std::shared_ptr<UserGestures> gestures);

// The times of the user's presses in the view (shared with the windows its pages opened), or none before
// `attach_page_policy`. Main thread.
std::shared_ptr<PressTimes> view_press_times(WebKitWebView* view);
void share_press_times(WebKitWebView* view, std::shared_ptr<PressTimes> presses);

// Starts `script` in the view's top-level page. Main thread.
Status start_view_script(WebKitWebView* view, const std::string& script, ScriptWorld world);

// Lets pages ask for dialogs, as a program's run starts. Main thread.
void open_page_dialogs();
// Answers every open dialog of the program (a page's print dialog, file chooser, colour chooser) with "cancel",
// and lets no page open one any more in this run: the program is ending. Main thread.
void end_page_dialogs();

// Takes a view down: a pop-up or relay with its own window, any other view by itself. Main thread.
void destroy_view_widget(WebKitWebView* view);

}  // namespace pellora
