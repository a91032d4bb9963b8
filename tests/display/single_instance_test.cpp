#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include "support/display_fixture.h"

extern char** environ;

namespace pellora {
namespace {

using testing::wait_for_value;

using SingleInstance = testing::DisplayFixture;

// Starts the real program and waits for it to end; answers its exit status, or -1 when it did not end in time.
int run_program_to_end(const char* path, std::chrono::seconds limit) {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(path), nullptr};
    if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) return -2;
    int status = 0;
    if (testing::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit))
        return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST_F(SingleInstance, ASecondStartBringsTheFirstWindowUpAndEnds) {
    // This test process is the first Pellora on the session bus; the real program is the second start.
    single_instance = true;
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(wait_for_value(desktop, "main", "return location.protocol + document.readyState", "pellora:complete"),
                  "pellora:complete");
        (void)desktop.evaluate_in_view("main", R"(
            window.focusEvents = 0;
            await window.__PELLORA_IPC__.listen('focus-current-ai', () => { window.focusEvents += 1; });)");

        EXPECT_EQ(run_program_to_end(PELLORA_BINARY, std::chrono::seconds(60)), 0);
        EXPECT_EQ(wait_for_value(desktop, "main", "return window.focusEvents", 1), 1);
        // A third start is the sentinel: the first window handles the starts in order, so once the third one's
        // event is in, a second event from the second start would have been too.
        EXPECT_EQ(run_program_to_end(PELLORA_BINARY, std::chrono::seconds(60)), 0);
        EXPECT_EQ(wait_for_value(desktop, "main", "return window.focusEvents", 2), 2);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
