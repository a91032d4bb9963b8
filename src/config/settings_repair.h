#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"

namespace pellora {

// What could still be read of a config.json that the strict reader refused.
struct RepairedConfig {
    AppConfig config;
    // What was left at its default, in the user's words ("订阅地址", "节点（2 个）"), in the file's order.
    std::vector<std::string> unreadable;
};

// Reads a damaged config.json (without its byte-order mark) key by key: every top-level key whose value the strict
// reader accepts on its own is kept; a list keeps the entries it accepts, a record (the window) the fields it
// accepts; a text holding a byte that is not UTF-8 counts as unreadable. None when the document is not JSON at
// all even around such bytes (cut short, not an object), so nothing of it can be told apart.
std::optional<RepairedConfig> repair_app_config(std::string_view document);

// The Chinese name of a top-level config.json key, for notices; the key itself when it has none.
std::string settings_key_label(std::string_view key);

}  // namespace pellora
