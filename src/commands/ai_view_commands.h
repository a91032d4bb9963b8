#pragma once

#include "commands/command_registry.h"

namespace pellora {

// The web UI's commands for the AI site views: create, lay out, show, park, switch, focus, reload, close,
// zoom, address, colour scheme and clearing of browsing data.
void register_ai_view_commands(const SetCommandBody& set_body);

}  // namespace pellora
