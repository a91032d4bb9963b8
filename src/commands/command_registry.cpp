/*
 * Gathers each subsystem's command definitions into one list, in a fixed order of subsystems and
 * in each subsystem's own order.
 */
#include "commands/command_registry.h"

#include "commands/ai_view_commands.h"
#include "commands/download_commands.h"
#include "commands/download_overlay_commands.h"
#include "commands/proxy_commands.h"
#include "commands/settings_commands.h"
#include "commands/startup_frame_commands.h"
#include "commands/update_commands.h"
#include "commands/window_commands.h"

namespace pellora {

std::vector<CommandDefinition> application_commands() {
    std::vector<CommandDefinition> all;
    // initializer_list elements are const, so `part` is a copy of each subsystem's vector. Its
    // definitions are then moved from that copy into `all`.
    for (auto part : {settings_commands(), window_commands(), ai_view_commands(), download_overlay_commands(),
                      proxy_commands(), download_commands(), update_commands(),
                      startup_frame_commands()})
        all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    return all;
}

}  // namespace pellora
