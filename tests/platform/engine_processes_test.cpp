#include "platform/engine_processes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "platform/descriptor_limit.h"

namespace pellora {
namespace {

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
