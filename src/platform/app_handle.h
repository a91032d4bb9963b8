#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

// `user_notice_event`: something the user is to be told and only a notice can say (a page's request that did not
// happen, a file that was set aside, a save that failed); payload {"message": text}.
#include "platform/native_events.h"

namespace pellora {

class MainWindowControl;
class AiViewHost;

// The running application as commands and subsystems see it. The GTK implementation lives in platform/gtk;
// tests pass a fake. Every member is safe from any thread.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends a native event to the main window's own web UI (never to AI pages).
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

    // Ends the event loop; the process then exits with `code`.
    virtual void exit(int code) = 0;

    // The main window's controls and the AI views; none in tests that run without a window.
    virtual MainWindowControl* window_control() { return nullptr; }
    virtual AiViewHost* ai_views() { return nullptr; }
};

}  // namespace pellora
