#include "shell/shell_page_recovery.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using namespace std::chrono_literals;
using Step = ShellPageRecovery::Step;

// The window's page is loaded again at most three times in a row; a page that lived a minute starts the count
// afresh, and after the notice the user's own reload gets a full round again.
TEST(ShellPageRecoveryRule, ReloadsABoundedNumberOfTimesInARow) {
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    struct Case {
        const char* what;
        std::vector<std::chrono::seconds> ends;  // when each end comes, from the start
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"ends in quick succession", {0s, 1s, 2s, 3s}, {Step::Reload, Step::Reload, Step::Reload, Step::ShowFailure}},
        {"a minute between ends",
         {0s, 60s, 120s, 180s, 240s},
         {Step::Reload, Step::Reload, Step::Reload, Step::Reload, Step::Reload}},
        {"just under a minute", {0s, 59s, 118s, 177s}, {Step::Reload, Step::Reload, Step::Reload, Step::ShowFailure}},
        {"after the notice",
         {0s, 1s, 2s, 3s, 4s, 5s, 6s, 7s},
         {Step::Reload, Step::Reload, Step::Reload, Step::ShowFailure, Step::Reload, Step::Reload, Step::Reload,
          Step::ShowFailure}},
    };
    for (const Case& each : cases) {
        ShellPageRecovery recovery;
        std::vector<Step> steps;
        for (auto end : each.ends) steps.push_back(recovery.process_ended(start + end));
        EXPECT_EQ(steps, each.steps) << each.what;
    }
}

}  // namespace
}  // namespace pellora
