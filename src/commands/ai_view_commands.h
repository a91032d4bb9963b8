#pragma once

#include <vector>

#include "commands/command_context.h"

namespace pellora {

// The web UI's commands for the AI site views: create, lay out, show, park, switch, focus, reload, close,
// zoom, address, colour scheme and clearing of browsing data.
std::vector<CommandDefinition> ai_view_commands();

}  // namespace pellora
