#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/display_fixture.h"
#include "support/waiting.h"

extern char** environ;

namespace pellora {
namespace {

using testing::eventually;
using testing::shell;
using testing::wait_for_value;

using SingleInstance = testing::DisplayFixture;

// A program started as a user starts it, with `extra` set in its environment and its error output kept.
class Program {
public:
    explicit Program(const char* path, const std::vector<std::string>& extra = {},
                     const std::filesystem::path& error_file = {}) {
        std::vector<std::string> environment(extra);
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        std::vector<char*> pointers;
        pointers.reserve(environment.size() + 1);
        for (std::string& entry : environment) pointers.push_back(entry.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!error_file.empty())
            posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char* argv[] = {const_cast<char*>(path), nullptr};
        if (posix_spawn(&pid_, path, &actions, nullptr, argv, pointers.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ <= 0 || ended_) return;
        kill(pid_, SIGCONT);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (ended_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        ended_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -3;
        return false;
    }
    // Its exit status once it ended within `limit`, else -1.
    int end_code(std::chrono::seconds limit) {
        if (!eventually([&] { return !running(); }, limit)) return -1;
        return code_;
    }
    // Whether its window is on the screen, not minimised or hidden.
    bool window_shown() {
        return !shell("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null").empty();
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int code_ = -1;
};

std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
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

        EXPECT_EQ(Program(PELLORA_BINARY).end_code(std::chrono::seconds(60)), 0);
        EXPECT_EQ(wait_for_value(desktop, "main", "return window.focusEvents", 1), 1);
        // A third start is the sentinel: the first window handles the starts in order, so once the third one's
        // event is in, a second event from the second start would have been too.
        EXPECT_EQ(Program(PELLORA_BINARY).end_code(std::chrono::seconds(60)), 0);
        EXPECT_EQ(wait_for_value(desktop, "main", "return window.focusEvents", 2), 2);
    });
    EXPECT_EQ(code, 0);
}

// Both starts of one home, as a bare X session or a session whose bus went away runs them.
TEST_F(SingleInstance, WithoutASessionBusASecondStartOfTheHomeSaysPelloraRunsAndEnds) {
    const std::vector<std::string> no_bus{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.root() / "no-bus").string()};
    Program first(PELLORA_TEST_PROGRAM, no_bus);
    ASSERT_TRUE(eventually([&] { return first.window_shown() || !first.running(); }, testing::start_limit));
    ASSERT_TRUE(first.running());

    const std::filesystem::path said = home.root() / "second.err";
    Program second(PELLORA_TEST_PROGRAM, no_bus, said);
    EXPECT_EQ(second.end_code(std::chrono::seconds(60)), 1);
    EXPECT_NE(file_text(said).find("Pellora 已在运行，不能再打开一个"), std::string::npos) << file_text(said);
    EXPECT_TRUE(first.running());
}

TEST_F(SingleInstance, ASecondStartWhileTheFirstIsStoppedSaysSoAndTheFirstComesUpOnceItRuns) {
    Program first(PELLORA_TEST_PROGRAM);
    ASSERT_TRUE(eventually([&] { return first.window_shown() || !first.running(); }, testing::start_limit));
    const std::string window =
        shell("xdotool search --onlyvisible --pid " + std::to_string(first.pid()) + " 2>/dev/null | head -n 1");
    (void)shell("xdotool windowminimize " + window);
    ASSERT_TRUE(eventually([&] { return !first.window_shown(); }, testing::paint_limit));
    ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);

    const std::filesystem::path said = home.root() / "second.err";
    Program second(PELLORA_TEST_PROGRAM, {}, said);
    EXPECT_EQ(second.end_code(std::chrono::seconds(60)), 1);
    const std::string text = file_text(said);
    EXPECT_NE(text.find("Pellora 已在运行，但没有响应"), std::string::npos) << text;
    // Nothing of the bus's own wording reaches the user.
    EXPECT_EQ(text.find("Failed to register"), std::string::npos) << text;

    ASSERT_EQ(kill(first.pid(), SIGCONT), 0);
    EXPECT_TRUE(eventually([&] { return first.window_shown(); }, testing::start_limit));
}

}  // namespace
}  // namespace pellora
