#include "commands/command_registry.h"

#include "commands/ai_view_commands.h"
#include "commands/command_definition.h"
#include "commands/download_commands.h"
#include "commands/settings_commands.h"
#include "commands/window_commands.h"

namespace pellora {
namespace {

using enum CommandKind;

// Commands whose part of the program is not built yet. A command leaves this list when its subsystem defines it.
std::vector<CommandDefinition> commands_to_come() {
    return {
        pending_command("play_ai_webview_download_animation", Async),
        pending_command("show_ai_webview_download_complete_notice", Async),
        pending_command("refresh_subscription", Async),
        pending_command("refresh_default_subscription", Async),
        pending_command("refresh_managed_subscription", Async),
        pending_command("retry_mihomo", Async),
        pending_command("select_node", Async),
        pending_command("test_nodes_and_select_fastest", Async),
        pending_command("test_ai_connectivity", Async),
        pending_command("check_app_update", Async),
        pending_command("download_app_update", Async),
        pending_command("get_cached_app_update", Async),
        pending_command("install_cached_app_update", Async),
    };
}

}  // namespace

std::vector<CommandDefinition> application_commands() {
    std::vector<CommandDefinition> all;
    for (auto part : {settings_commands(), window_commands(), ai_view_commands(), download_commands(),
                      commands_to_come()})
        all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    return all;
}

}  // namespace pellora
