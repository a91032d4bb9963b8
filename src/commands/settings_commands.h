#pragma once

#include <vector>

#include "commands/command_context.h"
#include "platform/result.h"

namespace pellora {

// The web UI's settings commands: loading the settings, its preferences, the end of the first run, usage
// events, start at login and the global shortcut.
std::vector<CommandDefinition> settings_commands();

}  // namespace pellora
