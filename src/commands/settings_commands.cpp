#include "commands/settings_commands.h"

#include <mutex>

#include "build_config.h"
#include "commands/window_shell.h"
#include "config/app_config_json.h"
#include "config/settings_store.h"
#include "platform/autostart.h"

namespace pellora {
namespace {

Result<CommandReply> config_or_error(Result<AppConfig> saved) {
    if (!saved) return std::move(saved).take_error();
    return to_json(saved.value());
}

Result<nlohmann::json> null_or_error(Status status) {
    if (!status) return std::move(status).take_error();
    return nlohmann::json(nullptr);
}

// One writer of the autostart entry at a time, so the entry and the stored setting end in the same state.
std::mutex autostart_lock;

Status set_autostart(bool enabled) {
    std::lock_guard lock(autostart_lock);
    Status changed = Status{};
    if (enabled) {
        auto executable = current_executable();
        if (!executable) return std::move(executable).take_error();
        changed = enable_autostart(build_config::identifier, build_config::product_name, executable.value());
    } else {
        changed = disable_autostart(build_config::identifier);
    }
    if (!changed) return changed;
    auto stored = store_autostart(enabled);
    if (!stored) return std::move(stored).take_error();
    return {};
}

}  // namespace

void register_settings_commands(const SetCommandBody& set_body) {
    set_body("load_app_config", [](CommandContext&) -> Result<CommandReply> { return to_json(load_config()); });
    set_body("save_ui_preferences", [](CommandContext& context) -> Result<nlohmann::json> {
        auto current_site = ai_site_id_from_json(context.args.at("currentSite"));
        if (!current_site) return std::move(current_site).take_error();
        auto order = ai_site_ids_from_json(context.args.at("aiOrder"));
        if (!order) return std::move(order).take_error();
        return config_or_error(store_ui_preferences(current_site.value(), std::move(order).value(),
                                                    context.args.at("opacity").get<double>(),
                                                    context.args.at("darkMode").get<bool>()));
    });
    set_body("mark_first_run_complete",
             [](CommandContext&) { return config_or_error(store_first_run_complete()); });
    set_body("record_usage_event", [](CommandContext& context) -> Result<nlohmann::json> {
        auto site = ai_site_id_from_json(context.args.at("siteId"));
        if (!site) return std::move(site).take_error();
        auto stored = store_usage_event(site.value(), context.args.at("at").get<std::string>());
        if (!stored) return std::move(stored).take_error();
        return nlohmann::json(nullptr);
    });
    set_body("set_autostart", [](CommandContext& context) {
        return null_or_error(set_autostart(context.args.at("enabled").get<bool>()));
    });
    set_body("register_shortcut", [](CommandContext& context) {
        return null_or_error(register_shortcut(context.app, context.args.at("shortcut").get<std::string>()));
    });
    set_body("clear_shortcut", [](CommandContext& context) { return null_or_error(clear_shortcut(context.app)); });
}

}  // namespace pellora
