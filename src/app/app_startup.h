#pragma once

#include <atomic>
#include <memory>

#include "app/command_dispatcher.h"
#include "app/generated_context.h"
#include "commands/global_shortcut.h"
#include "platform/desktop.h"

namespace pellora {

// The assembled program: the desktop runtime, the registered state and the command dispatcher.
class Application {
public:
    // `single_instance` is false only where tests run several programs side by side in one process.
    static std::unique_ptr<Application> create(GeneratedContext context, bool single_instance = true);

    // Runs the event loop; once it has ended, stops every transfer (so nothing waits on a server any more) and
    // waits for the tasks still in flight, long ones included (they hold the desktop, the managers and the
    // dispatcher), while serving their main-thread work, so nothing they use goes away under them.
    int run();
    Desktop& desktop() { return *desktop_; }
    CommandDispatcher& dispatcher() { return *dispatcher_; }
    AppState& state() { return state_; }

private:
    Application() = default;

    Status setup_app();
    void on_second_instance();
    void on_shutdown_requested();

    GeneratedContext context_;
    // The window's shortcut handlers use it, so it outlives the desktop.
    std::shared_ptr<GlobalShortcut> shortcut_ = std::make_shared<GlobalShortcut>();
    std::unique_ptr<Desktop> desktop_;
    AppState state_;
    std::unique_ptr<CommandDispatcher> dispatcher_;
    std::atomic<bool> shutting_down_ = false;
};

// The program: builds the compiled-in context, then runs the application until it ends; returns the exit code.
int run();
// The same with a context of the caller's (the test program's addresses).
int run(GeneratedContext context);

}  // namespace pellora
