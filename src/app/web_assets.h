#pragma once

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

// The MIME type for `content` requested as `path`: sniffed first, then by extension.
std::string asset_mime_type(std::string_view path, std::string_view content);

}  // namespace pellora
