#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/command_dispatcher.h"
#include "app/generated_context.h"
#include "config/settings_store.h"
#include "platform/desktop.h"
#include "platform/transfer_registry.h"
#include "platform/worker_pool.h"
#include "shell/global_shortcut.h"
#include "shell/shell_page_recovery.h"

namespace pellora {

class AiViewState;
class AutostartService;
class CoreRestarts;
class DownloadCards;
class DownloadManager;
class DownloadProxySource;
class MihomoManager;
class ProxyService;
class StartupFrames;
class StartupNotices;
class UpdateService;
struct UpdateServiceSettings;

// The assembled program: the desktop runtime, the services it makes, and the command dispatcher with the state
// that lends those services to the commands.
class Application {
public:
    // `single_instance` is false only where tests run several programs side by side in one process.
    static std::unique_ptr<Application> create(GeneratedContext context, bool single_instance = true);
    // The views and the window go first, while the services they borrow still live; then the services, newest
    // first, before the desktop object they hold. Main thread.
    ~Application();

    // Runs the event loop, then the quit steps that follow its end.
    int run();
    Desktop& desktop() { return *desktop_; }
    CommandDispatcher& dispatcher() { return *dispatcher_; }
    AppState& state() { return state_; }
    // Where the update service looks for updates; set once the desktop has started.
    UpdateServiceSettings& update_settings() { return *update_settings_; }
    WorkerPool& workers() { return workers_; }
    TransferRegistry& transfers() { return transfers_; }

private:
    // One step of quitting; `quit_steps` lists them all in order.
    struct QuitStep {
        enum class When { BeforeLoopEnds, AfterLoopEnded } when;
        // May wait for seconds, so never on the main thread while the loop runs.
        bool waits;
        std::function<Status()> run;
    };
    class Quit;

    Application();

    Status setup_app();
    void on_second_instance();
    void on_window_settled();
    // Stores the window's place once after each place the user gave it. Any thread.
    void save_moved_window();
    void on_shutdown_requested();
    void on_shell_page_process_ended(PageProcessEnd why);

    std::vector<QuitStep> quit_steps();
    // Runs the steps of one phase in order, up to the first that fails; with `waiting` false, only the steps
    // before the first that waits, with `waiting` true only that one and those after it.
    Status run_quit_steps(QuitStep::When when, std::optional<bool> waiting = std::nullopt);

    GeneratedContext context_;
    // What this program waits on from outside registers here, and its tasks run on this pool: everything below
    // uses them, so they go last.
    TransferRegistry transfers_;
    WorkerPool workers_;
    // config.json's place is resolved once, as the program starts; everything that reads or changes the settings
    // is handed this store.
    std::shared_ptr<SettingsStore> settings_ = std::make_shared<SettingsStore>(resolve_config_path());
    // The window's shortcut handlers use it, so it outlives the desktop.
    std::shared_ptr<GlobalShortcut> shortcut_ = std::make_shared<GlobalShortcut>(workers_, *settings_);
    std::unique_ptr<Desktop> desktop_;
    // The services, in the order they are made: each may use those above it, and they go in the reverse order,
    // after the views and the window (which borrow them) and before the desktop object (which they hold). Set
    // before the event loop serves anything, and never changed after.
    std::shared_ptr<StartupFrames> startup_frames_;
    std::shared_ptr<DownloadCards> download_cards_;
    std::shared_ptr<StartupNotices> startup_notices_;
    std::shared_ptr<AiViewState> ai_views_;
    std::shared_ptr<AutostartService> autostart_;
    // Made by the setup, once the desktop has started.
    std::shared_ptr<MihomoManager> mihomo_;
    std::shared_ptr<ProxyService> proxy_;
    std::shared_ptr<CoreRestarts> core_restarts_;
    std::shared_ptr<DownloadProxySource> download_proxy_;
    std::shared_ptr<DownloadManager> downloads_;
    std::shared_ptr<UpdateServiceSettings> update_settings_;
    std::shared_ptr<UpdateService> updates_;
    // What the commands receive by type; the program itself uses the members above.
    AppState state_;
    std::unique_ptr<CommandDispatcher> dispatcher_;
    std::atomic<bool> shutting_down_ = false;
    // The user gave the window a place that is not stored yet; the save that takes it holds the lock until the
    // place is stored, so the quit's own save waits for one already under way before the program ends.
    std::atomic<bool> window_moved_ = false;
    std::mutex window_save_lock_;
    // Main thread only.
    ShellPageRecovery shell_page_recovery_;
};

// The program: builds the compiled-in context, then runs the application until it ends; returns the exit code.
int run();
// The same with a context of the caller's (the test program's addresses). `attach`, when given, is called once the
// application exists; what it returns is kept until the application's loop has ended.
using RunAttachment = std::function<std::shared_ptr<void>(Application&)>;
int run(GeneratedContext context, const RunAttachment& attach = {});

}  // namespace pellora
