/*
 * Declares the page's commands as one static table and checks a call's arguments against its row.
 * Each row gives a name, whether the dispatcher runs it inline (Sync) or on the pool (Async),
 * flags for the services it is handed, and the arguments it expects. `check_arguments` walks a
 * row's specs in order, looks each key up in the call's object, skips an optional key that is
 * missing or null, and stops at the first missing or mistyped one. It returns an object that holds
 * only the declared keys.
 */
#include "app/command_table.h"

#include <array>
#include <cmath>

#include "ai_webviews/view_request.h"
#include "config/ai_sites.h"
#include "platform/json_errors.h"

namespace pellora {
namespace {

using enum ArgumentType;
using enum CommandKind;

constexpr ArgumentSpec none[] = {{"", Text}};  // placeholder so every row can name a span; never read
// A zero-length span, so `check_arguments` loops no times for these rows and returns an empty
// object.
constexpr std::span<const ArgumentSpec> no_arguments{none, 0};

// Each spec is a key, a type and an optional flag that defaults to false; keys are the page's JSON
// names, matched exactly.
constexpr ArgumentSpec save_ui_preferences_args[] = {
    {"currentSite", SiteId}, {"aiOrder", SiteIdList}, {"opacity", Number}, {"darkMode", Boolean}};
constexpr ArgumentSpec record_usage_event_args[] = {{"siteId", SiteId}, {"at", Text}};
constexpr ArgumentSpec enabled_args[] = {{"enabled", Boolean}};
// Here `enabled` may be left out or sent as null, and the checked object then has no `enabled`
// key.
constexpr ArgumentSpec optional_enabled_args[] = {{"enabled", Boolean, true}};
constexpr ArgumentSpec shortcut_args[] = {{"shortcut", Text}};
constexpr ArgumentSpec side_args[] = {{"side", Text}};
constexpr ArgumentSpec request_args[] = {{"request", CreateWebviewRequest}};
constexpr ArgumentSpec label_bounds_args[] = {
    {"label", Text}, {"x", Number}, {"y", Number}, {"width", Number}, {"height", Number}};
constexpr ArgumentSpec label_args[] = {{"label", Text}};
constexpr ArgumentSpec switch_args[] = {{"previousLabel", Text}, {"nextLabel", Text}, {"x", Number},
                                        {"y", Number},           {"width", Number},   {"height", Number}};
constexpr ArgumentSpec zoom_args[] = {{"label", Text}, {"scaleFactor", Number}};
constexpr ArgumentSpec color_scheme_args[] = {{"colorScheme", ColorScheme}};
// `proxyUrl` is the only optional key among this command's arguments; `label` must be present.
constexpr ArgumentSpec clear_data_args[] = {{"label", Text}, {"proxyUrl", Text, true}};
constexpr ArgumentSpec animation_args[] = {{"label", Text}, {"accent", Text}, {"x", Number},
                                           {"y", Number},   {"width", Number}, {"height", Number}};
constexpr ArgumentSpec notice_args[] = {{"label", Text},      {"id", Text}, {"fileName", Text},
                                        {"accent", Text},     {"darkMode", Boolean}, {"x", Number},
                                        {"y", Number},        {"width", Number},     {"height", Number}};
constexpr ArgumentSpec url_args[] = {{"url", Text}};
constexpr ArgumentSpec node_name_args[] = {{"nodeName", Text}};
constexpr ArgumentSpec connectivity_args[] = {{"siteId", Text}};
constexpr ArgumentSpec id_args[] = {{"id", Text}};
constexpr ArgumentSpec pending_download_args[] = {{"id", Text}, {"fileName", Text}};

// Flags combine bitwise: `AM` asks for both the `InjectApp` and `InjectMihomo` sets.
constexpr unsigned A = InjectApp, AM = InjectApp | InjectMihomo, M = InjectMihomo, D = InjectDownloads;

// Every Sync row carries only the `D` flag, and every `D` row is Sync.
const std::array commands = {
    CommandSpec{"load_app_config", Async, A, no_arguments},
    CommandSpec{"save_ui_preferences", Async, A, save_ui_preferences_args},
    CommandSpec{"mark_first_run_complete", Async, A, no_arguments},
    CommandSpec{"record_usage_event", Async, A, record_usage_event_args},
    CommandSpec{"set_autostart", Async, A, enabled_args},
    CommandSpec{"register_shortcut", Async, A, shortcut_args},
    CommandSpec{"clear_shortcut", Async, A, no_arguments},
    CommandSpec{"quit_app", Async, AM, no_arguments},
    CommandSpec{"hide_to_tray", Async, A, no_arguments},
    CommandSpec{"minimize_window", Async, A, no_arguments},
    CommandSpec{"toggle_window_maximized", Async, A, no_arguments},
    CommandSpec{"is_window_maximized", Async, A, no_arguments},
    CommandSpec{"toggle_always_on_top", Async, A, optional_enabled_args},
    CommandSpec{"show_or_hide_window", Async, A, no_arguments},
    CommandSpec{"save_window_state_snapshot", Async, A, no_arguments},
    CommandSpec{"edge_hide", Async, A, side_args},
    CommandSpec{"edge_show", Async, A, no_arguments},
    CommandSpec{"create_ai_webview", Async, A, request_args},
    CommandSpec{"layout_ai_webview", Async, A, label_bounds_args},
    CommandSpec{"show_ai_webview", Async, A, label_args},
    CommandSpec{"hide_ai_webview", Async, A, label_args},
    CommandSpec{"switch_ai_webview", Async, A, switch_args},
    CommandSpec{"focus_ai_webview", Async, A, label_args},
    CommandSpec{"reload_ai_webview", Async, A, label_args},
    CommandSpec{"close_ai_webview", Async, A, label_args},
    CommandSpec{"close_all_ai_webviews", Async, A, no_arguments},
    CommandSpec{"park_all_ai_webviews", Async, A, no_arguments},
    CommandSpec{"set_ai_webview_zoom", Async, A, zoom_args},
    CommandSpec{"get_ai_webview_url", Async, A, label_args},
    CommandSpec{"set_ai_webview_color_scheme", Async, A, color_scheme_args},
    CommandSpec{"clear_ai_webview_data", Async, A, clear_data_args},
    CommandSpec{"play_ai_webview_download_animation", Async, A, animation_args},
    CommandSpec{"show_ai_webview_download_complete_notice", Async, A, notice_args},
    CommandSpec{"refresh_subscription", Async, AM, url_args},
    CommandSpec{"refresh_default_subscription", Async, AM, no_arguments},
    CommandSpec{"refresh_managed_subscription", Async, AM, no_arguments},
    CommandSpec{"retry_mihomo", Async, AM, no_arguments},
    CommandSpec{"select_node", Async, AM, node_name_args},
    CommandSpec{"test_nodes_and_select_fastest", Async, AM, no_arguments},
    CommandSpec{"test_ai_connectivity", Async, M, connectivity_args},
    CommandSpec{"get_download_items", Sync, D, no_arguments},
    CommandSpec{"start_pending_download", Async, A, pending_download_args},
    CommandSpec{"dismiss_pending_download", Sync, D, id_args},
    CommandSpec{"cancel_download", Sync, D, id_args},
    CommandSpec{"remove_download_item", Sync, D, id_args},
    CommandSpec{"clear_finished_downloads", Sync, D, no_arguments},
    CommandSpec{"open_download_file", Sync, D, id_args},
    CommandSpec{"show_download_in_folder", Sync, D, id_args},
    CommandSpec{"check_app_update", Async, A, no_arguments},
    CommandSpec{"download_app_update", Async, A, no_arguments},
    CommandSpec{"get_cached_app_update", Async, A, no_arguments},
    CommandSpec{"install_cached_app_update", Async, AM, no_arguments},
};

// The reader's message for a value that does not fit the argument's type; empty when it fits.
std::string type_mismatch(const ArgumentSpec& spec, const nlohmann::json& value) {
    // Each case returns, and the trailing return covers a value outside the enum.
    switch (spec.type) {
        case Text:
            return value.is_string() ? "" : invalid_type_message(value, "a string");
        case Number:
            // Integers and floats both pass; the string "3" fails, while 3 passes and is stored as
            // 3.0.
            return value.is_number() ? "" : invalid_type_message(value, "f64");
        case Boolean:
            return value.is_boolean() ? "" : invalid_type_message(value, "a boolean");
        case SiteId: {
            auto site = ai_site_id_from_json(value);
            // The site reader's own error text becomes the message unchanged.
            return site ? "" : site.error();
        }
        case SiteIdList: {
            // An empty array passes; otherwise the first element that is not a site id decides the
            // message.
            if (!value.is_array()) return invalid_type_message(value, "a sequence");
            for (const auto& item : value) {
                auto site = ai_site_id_from_json(item);
                if (!site) return site.error();
            }
            return "";
        }
        case ColorScheme: {
            // These reads only validate: the parsed result is dropped and the original JSON value
            // is what gets stored.
            auto scheme = read_webview_color_scheme(value);
            return scheme ? "" : scheme.error();
        }
        case CreateWebviewRequest: {
            auto request = read_create_ai_webview_request(value);
            return request ? "" : request.error();
        }
    }
    return "";
}

}  // namespace

std::span<const CommandSpec> command_specs() { return commands; }

// A linear scan in table order; nullptr for an unknown name.
const CommandSpec* find_command(std::string_view name) {
    for (const auto& command : commands)
        if (command.name == name) return &command;
    return nullptr;
}

Result<nlohmann::json> check_arguments(const CommandSpec& command, const nlohmann::json& args) {
    // Starts as an empty object, so a command without arguments yields {} rather than null.
    nlohmann::json checked = nlohmann::json::object();
    for (const auto& spec : command.arguments) {
        const std::string key(spec.key);
        auto invalid = [&](const std::string& message) {
            return Error{"invalid args `" + key + "` for command `" + std::string(command.name) + "`: " + message};
        };
        const nlohmann::json* value = nullptr;
        // Arguments that are not an object, such as an array or null, count as having no keys, so
        // every required key is reported missing.
        if (args.is_object()) {
            auto found = args.find(key);
            if (found != args.end()) value = &*found;
        }
        // Null counts as absent: `{"enabled": null}` for `toggle_always_on_top` yields {}, while
        // the same for `set_autostart` is an error.
        if (value == nullptr || value->is_null()) {
            if (spec.optional) continue;
            // A missing `url` on `refresh_subscription` reads "invalid args `url` for command
            // `refresh_subscription`: command refresh_subscription missing required key url".
            return invalid("command " + std::string(command.name) + " missing required key " + key);
        }
        // The first mistyped argument ends the check, and later ones are not examined.
        if (auto message = type_mismatch(spec, *value); !message.empty()) return invalid(message);
        // Numbers are stored as double, and keys the row does not declare are dropped from the
        // result.
        checked[key] = spec.type == Number ? nlohmann::json(value->get<double>()) : *value;
    }
    return checked;
}

}  // namespace pellora
