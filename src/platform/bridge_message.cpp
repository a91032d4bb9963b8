/*
 * Turns the JSON text the page posted into a BridgeMessage. Cheap checks on the raw text (size,
 * UTF-8, nesting depth) run before any parsing. Then the parsed object must carry a string "kind",
 * a string name under the key that kind selects, and an "args" that is absent, null or an object.
 * Every rejection returns one of the two error texts rather than throwing.
 */
#include "platform/bridge_message.h"

#include "platform/utf8_text.h"

namespace pellora {
namespace {

// Nesting is measured on the text, before parsing: copying or freeing a deeply nested value recurses.
bool nested_within(std::string_view text, int limit) {
    // Brackets inside string literals are skipped through in_string and escaped, so `{"a":"[[["}`
    // reaches a depth of only 1.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Stops at the first bracket past the limit; with a limit of 64, the 65th open bracket
            // fails.
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

const nlohmann::json* field(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

Result<BridgeMessage> read_bridge_message(std::string_view text) {
    if (text.size() > bridge_message_size_limit) return Error{oversized_bridge_message_text};
    if (!is_valid_utf8(text) || !nested_within(text, bridge_message_depth_limit))
        return Error{invalid_bridge_message_text};
    // With exceptions off, malformed text yields a discarded value, which the object check below
    // rejects.
    nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object()) return Error{invalid_bridge_message_text};

    BridgeMessage read;
    const nlohmann::json* kind = field(message, "kind");
    if (kind == nullptr || !kind->is_string()) return Error{invalid_bridge_message_text};
    const char* name_key = nullptr;
    // "invoke" reads its name from "cmd" and "window" from "op"; any other kind fails.
    if (*kind == "invoke") {
        read.kind = BridgeMessage::Kind::Invoke;
        name_key = "cmd";
    } else if (*kind == "window") {
        read.kind = BridgeMessage::Kind::Window;
        name_key = "op";
    } else {
        return Error{invalid_bridge_message_text};
    }
    const nlohmann::json* name = field(message, name_key);
    if (name == nullptr || !name->is_string()) return Error{invalid_bridge_message_text};
    read.name = name->get<std::string>();

    const nlohmann::json* args = field(message, "args");
    // An absent or null args keeps the default empty object.
    if (args != nullptr && !args->is_null()) {
        if (!args->is_object()) return Error{invalid_bridge_message_text};
        read.args = std::move(message["args"]);
    }
    return read;
}

}  // namespace pellora
