#include "commands/command_registry.h"

#include "commands/ai_view_commands.h"
#include "commands/settings_commands.h"
#include "commands/window_commands.h"

namespace pellora {

void register_command_bodies(const SetCommandBody& set_body) {
    register_settings_commands(set_body);
    register_window_commands(set_body);
    register_ai_view_commands(set_body);
}

}  // namespace pellora
