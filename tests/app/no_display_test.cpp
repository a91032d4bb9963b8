/*
 * Runs the real program binary as a child process with no usable display, then checks that it
 * exits with a non-zero status and an explanation in Chinese on standard error. start_program
 * copies the parent's environment without its display, bus and locale variables, forces a Chinese
 * UTF-8 locale, and routes the child's stderr into a pipe. It reads that pipe to end of file and
 * then reaps the child. The test runs once with DISPLAY unset and once with a display name the
 * program must fail to open.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_home.h"

// posix_spawn takes the environment as an array, so the parent's array is walked through this
// global.
extern char** environ;

namespace pellora {
namespace {

// status stays -1 when nothing was spawned.
struct Ended {
    int status = -1;
    std::string error_output;
};

// Starts the program with `display` as DISPLAY (unset when empty), without a session bus, so no other instance
// can take the start over; waits for its end.
Ended start_program(const std::string& display) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        // Inherited display, bus and locale values would decide what the child sees, so they are
        // skipped and only the values pushed below reach it.
        if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") ||
            text.starts_with("DBUS_SESSION_BUS_ADDRESS=") || text.starts_with("LANG=") || text.starts_with("LC_ALL="))
            continue;
        variables.push_back(text);
    }
    variables.push_back("LANG=zh_CN.UTF-8");
    variables.push_back("LC_ALL=zh_CN.UTF-8");
    // An empty display leaves DISPLAY unset, and WAYLAND_DISPLAY is never passed, so the first
    // case has no display of either kind.
    if (!display.empty()) variables.push_back("DISPLAY=" + display);
    std::vector<char*> environment;
    environment.reserve(variables.size() + 1);
    // These pointers point into the strings in variables, which must stay alive until posix_spawn
    // has returned.
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);

    int pipe_ends[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 onto stderr gives the child a copy
    // without that flag.
    EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    std::string program = PELLORA_BINARY;
    char* arguments[] = {program.data(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    Ended ended;
    if (spawned != 0) {
        ::close(pipe_ends[0]);
        ADD_FAILURE() << "the program did not start";
        return ended;
    }
    char buffer[4096];
    // The parent closed its write end above, so this loop ends at end of file once the child and
    // its stderr are gone.
    for (ssize_t count; (count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        ended.error_output.append(buffer, static_cast<std::size_t>(count));
    ::close(pipe_ends[0]);
    ::waitpid(child, &ended.status, 0);
    return ended;
}

// Without a display the program says so in Chinese, naming what it found, and ends with a failure status.
TEST(NoDisplay, TheStartSaysWhyInChineseAndFails) {
    testing::TemporaryHome home;
    const std::pair<std::string, std::string> cases[] = {
        {"", "没有设置 DISPLAY 或 WAYLAND_DISPLAY 环境变量"},
        {":65000", "DISPLAY=:65000"},
    };
    for (const auto& [display, named] : cases) {
        SCOPED_TRACE(display);
        Ended ended = start_program(display);
        // A death by signal leaves no exit code to read, so that case stops here and prints what
        // the child wrote.
        ASSERT_TRUE(WIFEXITED(ended.status)) << ended.error_output;
        EXPECT_NE(WEXITSTATUS(ended.status), 0);
        EXPECT_NE(ended.error_output.find("无法打开图形显示"), std::string::npos) << ended.error_output;
        EXPECT_NE(ended.error_output.find(named), std::string::npos) << ended.error_output;
        EXPECT_NE(ended.error_output.find("X11 或 Wayland 桌面会话"), std::string::npos) << ended.error_output;
        // The raw English phrase must not appear; only the program's own message may explain the
        // failure.
        EXPECT_EQ(ended.error_output.find("cannot open display"), std::string::npos) << ended.error_output;
    }
}

}  // namespace
}  // namespace pellora
