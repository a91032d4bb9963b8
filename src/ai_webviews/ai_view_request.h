#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ai_view_host.h"
#include "platform/result.h"

namespace pellora {

// The colour scheme of the AI views (auto, light, dark): the engine's preferred scheme itself.
using WebviewColorScheme = PreferredColorScheme;

// Exactly "auto", "light" or "dark"; other texts and other kinds of value fail with the reader's message.
Result<WebviewColorScheme> read_webview_color_scheme(const nlohmann::json& value);

// What the web UI sends to create (or lay out again) one AI view.
struct CreateAiWebviewRequest {
    std::string label;
    std::string url;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::optional<std::string> proxy_url;  // absent or null: no proxy; "" stays an (invalid) empty text
    bool transparent = false;
    bool drag_drop_enabled = true;
    WebviewColorScheme color_scheme = WebviewColorScheme::Auto;
};

// Reads the `request` argument of `create_ai_webview`. Unknown keys are ignored; the first wrong value met
// fails before any missing field, and missing fields are named in the order label, url, x, y, width, height.
Result<CreateAiWebviewRequest> read_create_ai_webview_request(const nlohmann::json& value);

}  // namespace pellora
