#pragma once

#include <vector>

#include "commands/command_context.h"

namespace pellora {

// load_app_config, save_ui_preferences, mark_first_run_complete, record_usage_event, set_autostart,
// register_shortcut, clear_shortcut.
std::vector<CommandDefinition> settings_commands();

}  // namespace pellora
