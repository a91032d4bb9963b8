#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellora {

// One file of the web UI as linked into the program: its key ("/index.html") and one brotli stream.
struct AssetEntry {
    std::string_view key;
    const unsigned char* stored;
    std::size_t stored_size;
};

struct AssetTable {
    std::span<const AssetEntry> entries;
};

// The table generated from the web UI build (linked from pellora_web_assets).
AssetTable compiled_web_assets();

// The decompressed bytes of `key` (components joined with "/", one leading "/"; a backslash also separates;
// case matters), or nothing when the table has no such key. Safe from any thread.
std::optional<std::string> read_asset(const AssetTable& table, std::string_view key);

struct ServedAsset {
    std::string bytes;
    std::string mime_type;
};

// Answers a request path of the program's own origin. Every path gets an answer: one that names no file
// falls back to the page. Safe from any thread.
ServedAsset serve_asset(const AssetTable& table, std::string_view request_path);

// The MIME type for `content` requested as `path`: sniffed first, then by extension.
std::string asset_mime_type(std::string_view path, std::string_view content);

}  // namespace pellora
