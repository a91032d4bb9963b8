#pragma once

#include <vector>

#include "commands/command_context.h"

namespace pellora {

// The web UI's window commands: quitting, hiding to the tray, minimising, maximising, keeping on top, showing or
// hiding, saving the window's place, and hiding at and showing from a screen edge.
std::vector<CommandDefinition> window_commands();

}  // namespace pellora
