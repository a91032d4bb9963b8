#pragma once

#include <vector>

#include "commands/command_context.h"

namespace pellora {

// The web UI's command that keeps the shell's first frame for the next start.
std::vector<CommandDefinition> startup_frame_commands();

}  // namespace pellora
