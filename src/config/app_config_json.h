#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "codec/strict_json_reader.h"
#include "config/app_config.h"
#include "platform/result.h"

namespace pellora {

// Reads a whole config.json document (without a byte-order mark). Strict: any bad value, missing required key,
// repeated key or trailing text fails the whole document; unknown keys are skipped. The error text is the
// reader's own and is never shown to the user. With `CheckedOnly`, the nodes are checked as strictly but `nodes`
// stays empty.
Result<AppConfig> parse_app_config(std::string_view document, StoredNodes stored_nodes = StoredNodes::Kept);
// The same for a document read piece by piece (config.json is megabytes with thousands of nodes stored).
Result<AppConfig> parse_app_config_pieces(const JsonPieces& next_piece, StoredNodes stored_nodes = StoredNodes::Kept);

// The indented text stored in config.json: all 15 keys in order, two blanks per level, no final line break.
// Fails only for a node's `raw` key that JSON cannot hold ("key must be a string",
// "float key must be finite (got NaN or +/-inf)").
Result<std::string> write_app_config_pretty(const AppConfig& config);

// The same document as a JSON value for command replies (all 15 keys, absent values null). A configuration that
// came from the store can always be written; `raw` keys that JSON cannot hold are left out here.
nlohmann::ordered_json to_json(const AppConfig& config);
// That value's compact text, exactly as its dump() writes it (invalid UTF-8 replaced), written straight from the
// settings: thousands of nodes are never built as a tree of values first.
std::string app_config_reply_text(const AppConfig& config);
void to_json(nlohmann::ordered_json& json, const AppConfig& config);

}  // namespace pellora
