/*
 * Decides, from the times it is given, whether something that ended may restart itself.
 */
#include "rules/restart_budget.h"

namespace pellora {

bool RestartBudget::take(Clock::time_point now) {
    // With the defaults: ends at 0, 10 and 20 s are allowed, one at 30 s is refused, and one at 90
    // s, 70 s after the last restart, starts the count afresh.
    if (last_restart_ && now - *last_restart_ >= limits_.steady_run) used_ = 0;
    if (used_ >= limits_.in_a_row) return false;
    ++used_;
    last_restart_ = now;
    return true;
}

void RestartBudget::reset() {
    used_ = 0;
    last_restart_.reset();
}

}  // namespace pellora
