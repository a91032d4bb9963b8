#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include "support/app_scenario.h"
#include "support/test_home.h"

extern char** environ;

namespace pellora {
namespace {

using testing::make_test_application;
using testing::run_app_scenario;
using testing::wait_for_value;

// Starts the real program and waits for it to end; answers its exit status, or -1 when it did not end in time.
int run_program_to_end(const char* path, std::chrono::seconds limit) {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(path), nullptr};
    if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) return -2;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(SingleInstance, ASecondStartBringsTheFirstWindowUpAndEnds) {
    testing::TemporaryHome home;
    // This test process is the first Pellora on the session bus; the real program is the second start.
    auto application = make_test_application(/*single_instance=*/true);
    int code = run_app_scenario(*application, [&](Application& app) {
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
