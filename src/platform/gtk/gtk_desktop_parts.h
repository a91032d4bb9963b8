#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "platform/ai_view_host.h"
#include "platform/desktop.h"
#include "platform/main_window_control.h"
#include "platform/page_process_watch.h"
#include "platform/user_placement_watch.h"

namespace pellora {

// What the GTK desktop hands to the parts built on top of its main window. Main-thread objects.
struct GtkDesktopParts {
    GtkWindow* window = nullptr;
    WebKitWebView* main_view = nullptr;
    GtkFixed* view_layer = nullptr;  // AI views live here, above the web UI
    std::function<void(std::string_view event, const nlohmann::json& payload)> emit;  // any thread
    std::string application_id;
    // The square RGBA window icon (rows top to bottom), also the tray icon; may be empty.
    std::span<const unsigned char> icon_rgba;
    int icon_size = 0;
    std::chrono::seconds page_answer_limit = DEFAULT_PAGE_ANSWER_LIMIT;
    std::string engine_extensions;  // the folder of the engine module the program loads into its page processes
    // Told, on the main thread, what the program is about to ask of the main window, and that the user began a move
    // or resize through the program: the program's places settle unsaved, the user's are saved where they rest.
    std::function<void(const WindowRequest&)> program_moves_window;
    std::function<void()> user_moves_window;
};

// The main window's own rectangle, not its frame's (a window manager may add one, or a margin for its shadow), in
// the toolkit's pixels of the screen: what moving and resizing the window sets. Main thread.
ScreenRect window_rectangle(GtkWindow* window);
// Whether the display's window manager places a window before it maps it (X11), rather than with its first
// configure after (Wayland).
bool places_before_map(GdkDisplay* display);
// Whether the display is an X server's (XWayland's included).
bool is_x11_display(GdkDisplay* display);

// The engine's reason for the end of a page's process, as the program's event. `memory_just_reclaimed` is asked
// only of a crash: whether the kernel ended a process for want of memory a moment ago. Main thread.
PageProcessEvent page_process_end_event(WebKitWebProcessTerminationReason reason,
                                        const std::function<bool()>& memory_just_reclaimed);

std::unique_ptr<MainWindowControl> create_main_window_control(const GtkDesktopParts& parts);
std::unique_ptr<AiViewHost> create_ai_view_host(const GtkDesktopParts& parts);
// The web view of the AI view `label` in the host made above, or null. Main thread.
WebKitWebView* find_ai_view(AiViewHost* host, const std::string& label);

}  // namespace pellora
