#pragma once

#include <chrono>
#include <optional>

namespace pellora {

// How often something that keeps ending (a site's page process, the window's page process, the proxy core) is
// started again by itself: at most `in_a_row` times in a row; one that has then run for `steady_run` since its last
// restart has recovered, and its next end starts the count afresh.
struct RestartLimits {
    int in_a_row = 3;
    std::chrono::steady_clock::duration steady_run = std::chrono::seconds(60);
};

// The restarts left to one thing that keeps ending. Pure: the caller gives the times. Not thread-safe.
class RestartBudget {
public:
    using Clock = std::chrono::steady_clock;

    explicit RestartBudget(RestartLimits limits) : limits_(limits) {}

    // It ended at `now`: whether it may be started again by itself. A yes is counted, and the run that follows is
    // measured from `now` (or from `started`).
    bool take(Clock::time_point now);
    // The restart taken last began running only at `at` (after a pause).
    void started(Clock::time_point at) { last_restart_ = at; }
    // A start of another's (the user's own) begins a new count.
    void reset();
    // No restart follows until the count begins anew.
    void spend_all() { used_ = limits_.in_a_row; }
    // The restarts counted in the present round.
    int used() const { return used_; }

private:
    RestartLimits limits_;
    int used_ = 0;
    std::optional<Clock::time_point> last_restart_;
};

}  // namespace pellora
