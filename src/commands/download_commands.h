#pragma once

#include <vector>

#include "commands/command_context.h"

namespace pellora {

// The web UI's download commands: the list, removal, clearing, cancel, open, reveal, dismissing a request and
// starting a confirmed one.
std::vector<CommandDefinition> download_commands();

}  // namespace pellora
