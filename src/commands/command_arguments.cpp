/*
 * Implements the per-type readers that read_field dispatches to. Each reader writes `out` only
 * when the value fits and answers an empty text on success, or the failure message otherwise.
 * Typed readers delegate to their JSON readers through take.
 */
#include "commands/command_arguments.h"

#include "platform/json_errors.h"

namespace pellora {
namespace {

// Turns a reader's result into the value it read, or its message.
template <class T>
std::string take(Result<T> read, T& out) {
    // On failure `out` is left untouched.
    if (!read) return read.error();
    out = std::move(read).value();
    return "";
}

}  // namespace

std::string read_argument(const nlohmann::json& value, std::string& out) {
    if (!value.is_string()) return invalid_type_message(value, "a string");
    out = value.get<std::string>();
    return "";
}

std::string read_argument(const nlohmann::json& value, double& out) {
    if (!value.is_number()) return invalid_type_message(value, "f64");
    out = value.get<double>();
    return "";
}

std::string read_argument(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) return invalid_type_message(value, "a boolean");
    out = value.get<bool>();
    return "";
}

// Unlike the list reader, there is no type check here; the site-id reader decides alone.
std::string read_argument(const nlohmann::json& value, AiSiteId& out) { return take(ai_site_id_from_json(value), out); }

std::string read_argument(const nlohmann::json& value, std::vector<AiSiteId>& out) {
    if (!value.is_array()) return invalid_type_message(value, "a sequence");
    return take(ai_site_ids_from_json(value), out);
}

std::string read_argument(const nlohmann::json& value, WebviewColorScheme& out) {
    return take(read_webview_color_scheme(value), out);
}

std::string read_argument(const nlohmann::json& value, CreateAiWebviewRequest& out) {
    return take(read_create_ai_webview_request(value), out);
}

Error invalid_arguments(std::string_view command, std::string_view key, std::string_view message) {
    // For example, key "label" on command "show_ai_webview" with message m gives "invalid args
    // `label` for command `show_ai_webview`: m".
    return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                 "`: " + std::string(message)};
}

}  // namespace pellora
