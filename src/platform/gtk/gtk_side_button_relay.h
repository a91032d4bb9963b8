#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace pellora {

// The side buttons (X buttons 8 and 9) over the web UI. The engine hands them to the page as a press of the
// primary button, so they would click whatever lies under the pointer and never read as side buttons. They are
// kept from the page and reported as the event `side_button_pressed_event` with {"button": "Mouse4" | "Mouse5"},
// which the shortcut recorder takes while it records. Main thread.
void relay_side_buttons(WebKitWebView* main_view,
                        std::function<void(std::string_view event, const nlohmann::json& payload)> emit);

}  // namespace pellora
