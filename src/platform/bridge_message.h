#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pellora {

// One call of the web UI through the bridge, every field checked for its type.
struct BridgeMessage {
    enum class Kind { Invoke, Window };
    Kind kind = Kind::Invoke;
    std::string name;                                      // the command ("cmd") or the window operation ("op")
    nlohmann::json args = nlohmann::json::object();  // always an object; absent or null reads as {}
};

// The largest message text and the deepest nesting of arrays and objects the bridge reads.
inline constexpr std::size_t bridge_message_size_limit = std::size_t{1024} * 1024;
inline constexpr int bridge_message_depth_limit = 64;

inline constexpr const char* invalid_bridge_message_text = "无效的原生调用";
inline constexpr const char* oversized_bridge_message_text = "原生调用过大";

// Reads the JSON text the page posted: {"kind":"invoke","cmd":NAME,"args":{…}} or {"kind":"window","op":NAME,
// "args":{…}}. Anything else (not JSON, not UTF-8, wrong types, too large, nested too deep) fails with one of
// the texts above and never throws.
Result<BridgeMessage> read_bridge_message(std::string_view text);

}  // namespace pellora
