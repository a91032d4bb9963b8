#pragma once

#include "commands/command_registry.h"

namespace pellora {

// load_app_config, save_ui_preferences, mark_first_run_complete, record_usage_event, set_autostart,
// register_shortcut, clear_shortcut.
void register_settings_commands(const SetCommandBody& set_body);

}  // namespace pellora
