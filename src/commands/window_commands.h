#pragma once

#include <vector>

#include "commands/command_context.h"

namespace pellora {

// The program's one order of quitting, which the application owns; the quit command only asks for it.
class AppQuit {
public:
    virtual ~AppQuit() = default;
    // Runs the steps that come before the event loop's end and ends it with exit code 0; on a failure the loop
    // goes on, transfers may start again and the failure is the answer.
    virtual Status quit() = 0;
};

// quit_app, hide_to_tray, minimize_window, toggle_window_maximized, is_window_maximized, toggle_always_on_top,
// show_or_hide_window, save_window_state_snapshot, edge_hide, edge_show.
std::vector<CommandDefinition> window_commands();

}  // namespace pellora
