#pragma once

#include "commands/command_registry.h"

namespace pellora {

// hide_to_tray, minimize_window, toggle_window_maximized, is_window_maximized, toggle_always_on_top,
// show_or_hide_window, save_window_state_snapshot, edge_hide, edge_show.
void register_window_commands(const SetCommandBody& set_body);

}  // namespace pellora
