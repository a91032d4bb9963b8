#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/asset_table.h"

namespace pellora {

// The table generated from the web UI build (linked from pellora_web_assets).
AssetTable compiled_web_assets();

struct ServedAsset {
    std::string bytes;
    std::string mime_type;
};

// Answers a request path of the program's own origin. Every path gets an answer: one that names no file
// falls back to the page. Safe from any thread.
ServedAsset serve_asset(const AssetTable& table, std::string_view request_path);

// The page with the origin that serves the seven sites in place of their own addresses, as a meta element at the
// top of its head, which the web UI reads before its site table is made. An empty origin leaves the page alone.
std::string with_site_origin(std::string page, std::string_view origin);

// A guarded confirmation of the web UI counts a press on its confirm button only once it has stood `arming`, and
// only a press that follows `quiet` after the one before.
struct ConfirmGuard {
    std::chrono::milliseconds arming{1000};
    std::chrono::milliseconds quiet{1000};
    bool operator==(const ConfirmGuard&) const = default;
};

// The page with `guard` as a meta element at the top of its head, which the web UI's dialogs read in place of
// their own second. The default guard leaves the page alone.
std::string with_confirm_guard(std::string page, const ConfirmGuard& guard);

// The MIME type for `content` requested as `path`: sniffed first, then by extension.
std::string asset_mime_type(std::string_view path, std::string_view content);

}  // namespace pellora
