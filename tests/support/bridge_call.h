#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/desktop.h"

namespace pellora::testing {

// Calls a command through the web UI's own bridge, as the page does. Answers the bridge's reply envelope,
// {"ok":true,"value":…} or {"ok":false,"error":<text>}, with "kind":<kind> when the failure has one; a script that
// could not run answers ok false with why.
inline nlohmann::json invoke(Desktop& desktop, const std::string& command,
                             const nlohmann::json& args = nlohmann::json::object()) {
    auto result = desktop.evaluate_in_view(
        "main", "try { return { ok: true, value: await window.__PELLORA_IPC__.invoke(" + nlohmann::json(command).dump() +
                    ", " + args.dump() +
                    ") }; } catch (e) { return e instanceof Error ? { ok: false, error: e.message, "
                    "...(e.kind ? { kind: e.kind } : {}) } : { ok: false, error: e }; }");
    if (!result) return {{"ok", false}, {"error", "evaluation failed: " + result.error()}};
    return result.value();
}

inline nlohmann::json succeeded(const nlohmann::json& value = nullptr) { return {{"ok", true}, {"value", value}}; }
inline nlohmann::json failed(const std::string& text, const std::string& kind = "") {
    nlohmann::json reply = {{"ok", false}, {"error", text}};
    if (!kind.empty()) reply["kind"] = kind;
    return reply;
}

}  // namespace pellora::testing
