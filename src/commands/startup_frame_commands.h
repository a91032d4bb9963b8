#pragma once

#include <vector>

#include "commands/command_context.h"

namespace pellora {

// save_startup_frame.
std::vector<CommandDefinition> startup_frame_commands();

}  // namespace pellora
