#pragma once

#include <vector>

#include "commands/command_context.h"

namespace pellora {

// quit_app, hide_to_tray, minimize_window, toggle_window_maximized, is_window_maximized, toggle_always_on_top,
// show_or_hide_window, save_window_state_snapshot, edge_hide, edge_show.
std::vector<CommandDefinition> window_commands();

}  // namespace pellora
