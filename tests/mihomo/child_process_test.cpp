// The child-process runner that starts the core: no inherited descriptors, drained output, pidfd kill and wait,
// and no child left behind when the program ends.

#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/test_home.h"
#include "support/waiting.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

// Collects a child's output; safe from the reader threads.
class Collected {
public:
    ChildProcess::OutputHandler handler() {
        return [this](std::string_view chunk) {
            std::lock_guard lock(mutex_);
            text_.append(chunk);
            changed_.notify_all();
        };
    }
    // Waits until the output holds `needle`.
    bool wait_for(const std::string& needle, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return text_.find(needle) != std::string::npos; });
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
};

bool process_exists(pid_t pid) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    pollfd watched{pidfd, POLLIN, 0};
    bool ended = ::poll(&watched, 1, 0) == 1;
    ::close(pidfd);
    return !ended;
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    return testing::eventually([&] { return !process_exists(pid); }, limit);
}

// A child that shows it lives: the shell appends a line to `file` every 50 ms.
std::vector<std::string> ticking(const std::filesystem::path& file) {
    return {"-c", "while :; do echo tick >> '" + file.string() + "'; sleep 0.05; done"};
}

std::size_t lines_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

// Whether a ticking child adds two more lines from now: a child killed meanwhile could add one at most.
bool still_ticking(const std::filesystem::path& file) {
    const std::size_t until = lines_in(file) + 2;
    return testing::eventually([&] { return lines_in(file) >= until; }, 30s, 10ms);
}

TEST(ChildProcess, HandsOutTheOutputOfBothStreams) {
    Collected output;
    auto child = ChildProcess::spawn("/bin/sh", {"-c", "echo to-out; echo to-err >&2"}, output.handler());
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ(child.value()->wait_for_exit(5000ms).outcome, ProcessWait::Outcome::Exited);
    EXPECT_TRUE(output.wait_for("to-out"));
    EXPECT_TRUE(output.wait_for("to-err"));
}

TEST(ChildProcess, PassesArgumentsAsTheyAreWithoutAShell) {
    Collected output;
    auto child = ChildProcess::spawn("/bin/echo", {"$HOME", "a b;", "`x`"}, output.handler());
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ(child.value()->wait_for_exit(5000ms).outcome, ProcessWait::Outcome::Exited);
    EXPECT_TRUE(output.wait_for("$HOME a b; `x`\n"));
}

TEST(ChildProcess, InheritsNoDescriptorBeyondItsThreeStreams) {
    // A descriptor opened without close-on-exec, as some library might.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    Collected output;
    auto child = ChildProcess::spawn("/bin/ls", {"-1", "/proc/self/fd"}, output.handler());
    ::close(leaked);
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_EQ(child.value()->wait_for_exit(5000ms).outcome, ProcessWait::Outcome::Exited);
    // ls writes its short listing in one piece as it ends, so the last line it can hold is the sentinel.
    ASSERT_TRUE(output.wait_for("3\n"));
    // ls itself holds one more: the folder it lists.
    EXPECT_EQ(output.text(), "0\n1\n2\n3\n");
}

TEST(ChildProcess, KillsAndWaitsThroughThePidfd) {
    auto child = ChildProcess::spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(child.ok()) << child.error();
    const pid_t pid = static_cast<pid_t>(child.value()->pid());
    EXPECT_EQ(child.value()->wait_for_exit(50ms).outcome, ProcessWait::Outcome::TimedOut);
    ASSERT_TRUE(child.value()->kill().ok());
    EXPECT_EQ(child.value()->wait_for_exit(5000ms).outcome, ProcessWait::Outcome::Exited);
    EXPECT_FALSE(process_exists(pid));
    // Killing an ended child is no error.
    EXPECT_TRUE(child.value()->kill().ok());
}

TEST(ChildProcess, OpensOnlyExistingProcesses) {
    auto child = ChildProcess::spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(child.ok());
    ProcessOpening opening = open_process(child.value()->pid());
    ASSERT_TRUE(opening.handle);
    ASSERT_TRUE(child.value()->kill().ok());
    EXPECT_EQ(opening.handle->wait_for_exit(5000ms).outcome, ProcessWait::Outcome::Exited);
    // Reaped by that wait: the id names no process any more.
    ProcessOpening again = open_process(child.value()->pid());
    EXPECT_FALSE(again.handle);
    EXPECT_TRUE(again.gone);
}

TEST(ChildProcess, ReleasingTheHandleLeavesTheProcessRunning) {
    testing::TemporaryHome home;
    const auto ticks = home.root() / "ticks";
    pid_t pid = 0;
    {
        auto child = ChildProcess::spawn("/bin/sh", ticking(ticks));
        ASSERT_TRUE(child.ok());
        pid = static_cast<pid_t>(child.value()->pid());
    }
    EXPECT_TRUE(still_ticking(ticks));
    EXPECT_TRUE(process_exists(pid));
    ProcessOpening opening = open_process(static_cast<std::uint32_t>(pid));
    ASSERT_TRUE(opening.handle);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(opening.handle->wait_for_exit(5000ms).outcome, ProcessWait::Outcome::Exited);
}

TEST(ChildProcess, ReportsAMissingExecutable) {
    auto child = ChildProcess::spawn("/no/such/mihomo", {"-f", "x"});
    ASSERT_FALSE(child.ok());
    EXPECT_NE(child.error().find("/no/such/mihomo"), std::string::npos);
}

TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
    testing::TemporaryHome home;
    const auto ticks = home.root() / "ticks";
    std::unique_ptr<ChildProcess> child;
    std::thread([&] {
        auto spawned = ChildProcess::spawn("/bin/sh", ticking(ticks));
        ASSERT_TRUE(spawned.ok());
        child = std::move(spawned).value();
    }).join();
    ASSERT_TRUE(child);
    EXPECT_TRUE(still_ticking(ticks)) << "the child ended with the thread that started it";
    EXPECT_TRUE(process_exists(static_cast<pid_t>(child->pid())));
    ASSERT_TRUE(child->kill().ok());
    EXPECT_EQ(child->wait_for_exit(5000ms).outcome, ProcessWait::Outcome::Exited);
}

// Run by DiesWithTheProgramThatStartedIt in a process of its own: starts a child, names it, ends abruptly.
TEST(ChildProcessHelper, StartsASleeperAndVanishes) {
    if (!std::getenv("PELLORA_TEST_VANISHING_PARENT")) GTEST_SKIP() << "only run as a helper process";
    auto child = ChildProcess::spawn("/bin/sleep", {"30"});
    if (!child.ok()) std::_Exit(3);
    std::printf("sleeper=%u\n", child.value()->pid());
    std::fflush(stdout);
    std::_Exit(0);
}

TEST(ChildProcess, DiesWithTheProgramThatStartedIt) {
    ::setenv("PELLORA_TEST_VANISHING_PARENT", "1", 1);
    Collected output;
    auto helper = ChildProcess::spawn("/proc/self/exe", {"--gtest_filter=ChildProcessHelper.StartsASleeperAndVanishes"},
                                      output.handler());
    ::unsetenv("PELLORA_TEST_VANISHING_PARENT");
    ASSERT_TRUE(helper.ok()) << helper.error();
    EXPECT_EQ(helper.value()->wait_for_exit(10000ms).outcome, ProcessWait::Outcome::Exited);
    ASSERT_TRUE(output.wait_for("sleeper=", 5000ms));
    const std::string text = output.text();
    auto at = text.find("sleeper=");
    ASSERT_NE(at, std::string::npos) << text;
    const pid_t sleeper = static_cast<pid_t>(std::stol(text.substr(at + 8)));
    EXPECT_TRUE(ends_within(sleeper, 5000ms));
}

}  // namespace
}  // namespace pellora
