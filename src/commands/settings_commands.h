#pragma once

#include <vector>

#include "commands/command_context.h"
#include "platform/result.h"

namespace pellora {

// The web UI's settings commands: loading the settings, its preferences, the end of the first run, usage
// events, start at login and the global shortcut.
std::vector<CommandDefinition> settings_commands();

// Brings the start-at-login entry in line with the stored `autostart`, as a successful set_autostart would:
// from the very first start the switch shows what is registered, and the entry follows a moved program.
// Does file work: call it off the main thread.
Status restore_autostart();

}  // namespace pellora
