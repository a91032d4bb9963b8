#include "commands/command_registry.h"

#include "commands/ai_view_commands.h"
#include "commands/command_definition.h"
#include "commands/download_overlay_commands.h"
#include "commands/proxy_commands.h"
#include "commands/settings_commands.h"
#include "commands/update_commands.h"
#include "commands/window_commands.h"

namespace pellora {
namespace {

using enum CommandKind;

// Commands whose part of the program is not built yet. A command leaves this list when its subsystem defines it.
std::vector<CommandDefinition> commands_to_come() {
    return {
        pending_command("get_download_items", Sync),
        pending_command("start_pending_download", Async),
        pending_command("dismiss_pending_download", Sync),
        pending_command("cancel_download", Sync),
        pending_command("remove_download_item", Sync),
        pending_command("clear_finished_downloads", Sync),
        pending_command("open_download_file", Sync),
        pending_command("show_download_in_folder", Sync),
    };
}

}  // namespace

std::vector<CommandDefinition> application_commands() {
    std::vector<CommandDefinition> all;
    for (auto part : {settings_commands(), window_commands(), ai_view_commands(), download_overlay_commands(),
                      proxy_commands(), update_commands(), commands_to_come()})
        all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    return all;
}

}  // namespace pellora
