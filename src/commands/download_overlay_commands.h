#pragma once

#include <vector>

#include "commands/command_context.h"

namespace pellora {

// The web UI's commands for the download overlay inside AI pages: the flight and the download-complete card.
std::vector<CommandDefinition> download_overlay_commands();

}  // namespace pellora
