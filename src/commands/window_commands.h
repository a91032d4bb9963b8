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

// The web UI's window commands: quitting, hiding to the tray, minimising, maximising, keeping on top, showing or
// hiding, saving the window's place, and hiding at and showing from a screen edge.
std::vector<CommandDefinition> window_commands();

}  // namespace pellora
