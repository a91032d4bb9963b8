#pragma once

#include <vector>

#include "commands/command_context.h"

namespace pellora {

// Every command of the web UI, each subsystem's from its own file.
std::vector<CommandDefinition> application_commands();

}  // namespace pellora
