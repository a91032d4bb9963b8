#include "commands/window_commands.h"

#include "commands/window_placement.h"
#include "commands/window_shell.h"
#include "config/settings_file.h"

namespace pellora {
namespace {

Result<nlohmann::json> null_or_error(Status status) {
    if (!status) return std::move(status).take_error();
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> boolean_or_error(Result<bool> result) {
    if (!result) return std::move(result).take_error();
    return nlohmann::json(result.value());
}

}  // namespace

void register_window_commands(const SetCommandBody& set_body) {
    set_body("hide_to_tray", [](CommandContext& context) { return null_or_error(hide_main_window(context.app)); });
    set_body("minimize_window",
             [](CommandContext& context) { return null_or_error(minimize_main_window(context.app)); });
    set_body("toggle_window_maximized",
             [](CommandContext& context) { return boolean_or_error(toggle_maximized(context.app)); });
    set_body("is_window_maximized",
             [](CommandContext& context) { return boolean_or_error(is_main_window_maximized(context.app)); });
    set_body("toggle_always_on_top", [](CommandContext& context) {
        const auto enabled = context.args.find("enabled");
        if (enabled != context.args.end() && enabled->is_boolean())
            return boolean_or_error(apply_always_on_top(context.app, enabled->get<bool>()));
        return boolean_or_error(invert_always_on_top(context.app));
    });
    set_body("show_or_hide_window",
             [](CommandContext& context) { return null_or_error(show_or_hide_window(context.app)); });
    set_body("save_window_state_snapshot",
             [](CommandContext& context) { return null_or_error(save_window_state_snapshot(context.app)); });
    set_body("edge_hide", [](CommandContext& context) {
        return null_or_error(dock_to_edge(context.app, is_right_edge(context.args.at("side").get<std::string>()), true));
    });
    set_body("edge_show", [](CommandContext& context) {
        return null_or_error(dock_to_edge(context.app, is_right_edge(load_config().window.edge), false));
    });
}

}  // namespace pellora
