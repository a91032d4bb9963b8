#include "rules/restart_budget.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using namespace std::chrono_literals;
using Clock = RestartBudget::Clock;

// Two restarts in a row, a minute of running counts as recovered: what a run is measured from, and what begins a
// new count.
TEST(RestartBudget, CountsRestartsInARowUntilASteadyRun) {
    const auto start = Clock::time_point{} + 1h;
    RestartBudget budget({2, 60s});
    EXPECT_TRUE(budget.take(start));
    EXPECT_TRUE(budget.take(start + 10s));
    EXPECT_FALSE(budget.take(start + 20s));
    // A refused end is no restart: the run is still measured from the last one.
    EXPECT_TRUE(budget.take(start + 70s));
    EXPECT_EQ(budget.used(), 1);

    // A restart that began running only after a pause is measured from then.
    budget.started(start + 100s);
    EXPECT_TRUE(budget.take(start + 150s));
    EXPECT_EQ(budget.used(), 2);
    budget.started(start + 150s);
    EXPECT_TRUE(budget.take(start + 210s));
    EXPECT_EQ(budget.used(), 1);

    budget.spend_all();
    EXPECT_FALSE(budget.take(start + 211s));
    // Another's start (the user's) begins a new count at once.
    budget.reset();
    EXPECT_TRUE(budget.take(start + 212s));
    EXPECT_TRUE(budget.take(start + 213s));
    EXPECT_FALSE(budget.take(start + 214s));
}

}  // namespace
}  // namespace pellora
