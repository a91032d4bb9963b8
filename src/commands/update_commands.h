#pragma once

#include <vector>

#include "commands/command_context.h"

namespace pellora {

// The web UI's update commands: check, download, cached-update query and install, each a call on the
// application's UpdateService.
std::vector<CommandDefinition> update_commands();

}  // namespace pellora
