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

namespace pellora {

enum class WindowMover { Program, User };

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
    // Told, on the main thread, who moves or resizes the main window next: the place the program itself asks for
    // settles unsaved, a gesture of the user's is saved where it rests.
    std::function<void(WindowMover)> moving_window;
};

std::unique_ptr<MainWindowControl> create_main_window_control(const GtkDesktopParts& parts);
std::unique_ptr<AiViewHost> create_ai_view_host(const GtkDesktopParts& parts);
// The web view of the AI view `label` in the host made above, or null. Main thread.
WebKitWebView* find_ai_view(AiViewHost* host, const std::string& label);

}  // namespace pellora
