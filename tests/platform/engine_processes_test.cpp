#include "platform/engine_processes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "platform/descriptor_limit.h"
#include "support/waiting.h"

namespace pellora {
namespace {

using testing::eventually;

TEST(EngineProcesses, AreToldByTheProgramTheyRun) {
    struct Case {
        const char* program;
        std::optional<EngineProcessKind> kind;
    };
    const Case cases[] = {
        {"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", EngineProcessKind::Web},
        {"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess", EngineProcessKind::Network},
        {"WebKitWebProcess", EngineProcessKind::Web},
        {"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcessX", std::nullopt},
        {"/opt/WebKitWebProcess/mihomo", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& each : cases) EXPECT_EQ(engine_process_kind(each.program), each.kind) << each.program;
}

int oom_score_adj(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/oom_score_adj");
    int value = -2000;
    file >> value;
    return value;
}

// A child's value is raised, never lowered: one already above keeps its own.
TEST(EngineProcesses, TheirOomScoreIsOnlyRaised) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const int own = oom_score_adj(::getpid());
    raise_oom_score_adj(child, own + 300);
    EXPECT_EQ(oom_score_adj(child), own + 300);
    raise_oom_score_adj(child, own + 100);
    EXPECT_EQ(oom_score_adj(child), own + 300);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // A process that is gone is passed over quietly.
    raise_oom_score_adj(child, 1000);
}

// A bound of half a core over 20 s, fed samples a second apart: only a use above it for the whole span is over.
TEST(CpuUseWindow, IsOverOnlyWhenTheUseStaysAboveTheBoundForTheWholeSpan) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::chrono::milliseconds per_second;  // processor time used in each second
        int seconds;                           // how many seconds are sampled
        bool over;
    };
    const Case cases[] = {
        {"two cores, not yet the span", 2000ms, 19, false},
        {"two cores for the span", 2000ms, 20, true},
        {"just above the bound", 510ms, 20, true},
        {"at the bound", 500ms, 40, false},
        {"idle", 5ms, 60, false},
    };
    const auto start = CpuUseWindow::Clock::time_point{} + 1h;
    for (const Case& each : cases) {
        CpuUseWindow window({0.5, 20s});
        bool over = window.over_bound(start, 0ns);
        for (int second = 1; second <= each.seconds; ++second)
            over = window.over_bound(start + std::chrono::seconds(second), each.per_second * second);
        EXPECT_EQ(over, each.over) << each.name;
    }

    // A burst of a whole core for 8 s, then quiet: never half a core over any 20 s.
    CpuUseWindow window({0.5, 20s});
    for (int second = 0; second <= 60; ++second)
        EXPECT_FALSE(window.over_bound(start + std::chrono::seconds(second), std::min(second, 8) * 1s)) << second;
    // A use that goes back is another process: it starts from nothing.
    EXPECT_FALSE(window.over_bound(start + 61s, 1s));
    // No bound, no end.
    CpuUseWindow unbounded({0, 20s});
    EXPECT_FALSE(unbounded.over_bound(start, 0ns));
    EXPECT_FALSE(unbounded.over_bound(start + 60s, 60s));
}

// The processor time is read for a live process, growing while it spins, and none for one that is gone.
TEST(EngineProcesses, TheirProcessorTimeIsReadWhileTheyRun) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) {
        }
    }
    const auto first = process_cpu_time(child);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(
        eventually([&] { return process_cpu_time(child).value_or(*first) > *first; }, std::chrono::seconds(60)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(process_cpu_time(child), std::nullopt);
    EXPECT_TRUE(memory_kills().has_value());
}

TEST(DescriptorHeadroom, CountsWhatIsLeftUnderTheLimit) {
    EXPECT_TRUE(has_descriptor_headroom({.open = 10, .limit = 64}, 54));
    EXPECT_FALSE(has_descriptor_headroom({.open = 11, .limit = 64}, 54));
    EXPECT_FALSE(has_descriptor_headroom({.open = 70, .limit = 64}, 1));
    const DescriptorUse now = descriptor_use();
    EXPECT_GT(now.open, 2u);
    EXPECT_GE(now.limit, now.open);
}

}  // namespace
}  // namespace pellora
