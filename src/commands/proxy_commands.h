#pragma once

#include <vector>

#include "commands/command_definition.h"

namespace pellora {

// The web UI's proxy commands: the three subscription refreshes, retrying the core, choosing a node by hand or the
// fastest one, and the connectivity test of one site.
std::vector<CommandDefinition> proxy_commands();

}  // namespace pellora
