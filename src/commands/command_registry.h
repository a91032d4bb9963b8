#pragma once

#include <vector>

#include "commands/command_context.h"

namespace pellora {

// Every command of the web UI, each subsystem's from its own file, and those still to come answering that they
// are not available yet.
std::vector<CommandDefinition> application_commands();

}  // namespace pellora
