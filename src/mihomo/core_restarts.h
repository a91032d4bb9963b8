#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "mihomo/manager.h"
#include "rules/restart_budget.h"

namespace pellora {

// The status message once the core has ended unasked too often in a row to be started again by itself.
inline constexpr std::string_view CORE_GAVE_UP_TEXT =
    "代理核心多次意外退出，已停止自动重启。请在“代理节点”中点击“更新代理节点”或换一个节点，代理核心会重新启动";

// How a core that ended unasked is started again: at most `attempts` times in a row, the first after
// `first_pause` and each further one after twice the pause before it. A core that then runs for `steady_run`
// has recovered: its next end starts the count afresh. So does any start that is not one of these restarts (the
// user's own retry, refresh or choice of node): the user has mended something, and the count is theirs again.
struct CoreRestartOptions {
    int attempts = 3;
    std::chrono::milliseconds first_pause{1000};
    std::chrono::milliseconds steady_run{60000};
};

// What the restarts do to the core, each called on the restarts' own thread.
struct CoreRestartHooks {
    // Starts the core again as a retry from the page does; answers the status it reached.
    std::function<ProxyStatus()> restart;
    // Records that no more starts follow; answers the status that says so.
    std::function<ProxyStatus()> give_up;
    // Hears every status the restarts reached, a start's or the give-up's.
    std::function<void(const ProxyStatus&)> report;
};

// Starts a core that ended unasked again by itself, a bounded number of times with a growing pause, and says when
// it gives up. One thread of its own waits for ends; the pauses end at once when the program quits.
class CoreRestarts {
public:
    explicit CoreRestarts(CoreRestartHooks hooks, CoreRestartOptions options = {});
    // `stop`, then waits for the thread.
    ~CoreRestarts();
    CoreRestarts(const CoreRestarts&) = delete;
    CoreRestarts& operator=(const CoreRestarts&) = delete;

    // The core ended without being asked to. Safe from any thread, never waits.
    void core_ended();
    // A core was spawned. One spawned by anything but these restarts begins a new count, and a restart still
    // waiting out its pause is not made. Safe from any thread, never waits.
    void core_started();
    // No start follows from now on; a start under way finishes. Waits for the thread to end.
    void stop();

private:
    void run();

    const CoreRestartHooks hooks_;
    const CoreRestartOptions options_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool ended_ = false;
    bool stopping_ = false;
    RestartBudget budget_;
    // Starts made by others so far, and the thread that makes the restarts (set once it runs).
    std::uint64_t starts_by_others_ = 0;
    std::thread::id own_thread_;
    std::thread thread_;
};

}  // namespace pellora
