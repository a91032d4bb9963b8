#include "commands/window_commands.h"

#include "commands/command_definition.h"
#include "config/settings_store.h"
#include "shell/window_docking.h"
#include "shell/window_placement.h"
#include "shell/window_visibility.h"

namespace pellora {
namespace {

struct OptionalEnabledArguments {
    std::optional<bool> enabled;
    static constexpr auto fields = std::tuple{argument("enabled", &OptionalEnabledArguments::enabled)};
};

struct SideArguments {
    std::string side;
    static constexpr auto fields = std::tuple{argument("side", &SideArguments::side)};
};

// Ends the program with exit code 0 only when everything that must stop before did.
Result<CommandReply> quit_app(CommandContext&, AppQuit& quit) { return reply(quit.quit()); }

Result<CommandReply> hide_to_tray(CommandContext& context) { return reply(hide_to_tray_or_minimize(context.app)); }

Result<CommandReply> minimize_window(CommandContext& context) {
    return reply(minimize_main_window(context.app));
}

Result<CommandReply> toggle_window_maximized(CommandContext& context) {
    return reply(toggle_maximized(context.app));
}

Result<CommandReply> is_window_maximized(CommandContext& context) {
    return reply(is_main_window_maximized(context.app));
}

Result<CommandReply> toggle_always_on_top(CommandContext& context, SettingsStore& settings,
                                          const OptionalEnabledArguments& args) {
    if (args.enabled) return reply(apply_always_on_top(context.app, settings, *args.enabled));
    return reply(invert_always_on_top(context.app, settings));
}

Result<CommandReply> get_desktop_abilities(CommandContext& context) { return reply(desktop_abilities(context.app)); }

Result<CommandReply> show_or_hide(CommandContext& context) { return reply(show_or_hide_window(context.app)); }

Result<CommandReply> save_snapshot(CommandContext& context, SettingsStore& settings) {
    return reply(save_window_state_snapshot(context.app, settings));
}

Result<CommandReply> edge_hide(CommandContext& context, SettingsStore& settings, const SideArguments& args) {
    return reply(dock_to_edge(context.app, settings, is_right_edge(args.side), true));
}

Result<CommandReply> edge_show(CommandContext& context, SettingsStore& settings) {
    return reply(dock_to_edge(context.app, settings, is_right_edge(settings.load().window.edge), false));
}

}  // namespace

std::vector<CommandDefinition> window_commands() {
    using enum CommandKind;
    return {
        define_command("quit_app", Async, quit_app),
        define_command("hide_to_tray", Async, hide_to_tray),
        define_command("minimize_window", Async, minimize_window),
        define_command("toggle_window_maximized", Async, toggle_window_maximized),
        // Only reads the state the main loop keeps, and the page asks it after every resize: answered inside the
        // dispatch it costs the page about the engine's own message round trip; through the worker pool and back
        // it cost twice that.
        define_command("is_window_maximized", Sync, is_window_maximized),
        define_command("toggle_always_on_top", Async, toggle_always_on_top),
        // Asks the desktop's services, which may take a moment on a Wayland session's first question.
        define_command("get_desktop_abilities", Async, get_desktop_abilities),
        define_command("show_or_hide_window", Async, show_or_hide),
        define_command("save_window_state_snapshot", Async, save_snapshot),
        define_command("edge_hide", Async, edge_hide),
        define_command("edge_show", Async, edge_show),
    };
}

}  // namespace pellora
