#include "shell/shell_page_recovery.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "platform/ai_view_host.h"
#include "platform/descriptor_limit.h"
#include "platform/engine_processes.h"
#include "platform/main_window_control.h"
#include "support/display_fixture.h"

namespace pellora {
namespace {

using testing::click;
using testing::element_at;
using testing::eventually;
using testing::start_limit;
using testing::wait_for_value;

nlohmann::json js(Desktop& desktop, const std::string& label, const std::string& script) {
    auto value = desktop.evaluate_in_view(label, script);
    return value.ok() ? value.value() : nlohmann::json(value.error());
}

std::string title_of(Desktop& desktop, const std::string& label) {
    auto title = js(desktop, label, "return document.title");
    return title.is_string() ? title.get<std::string>() : "";
}

bool pinned(Application& app) {
    auto above = app.desktop().window_control()->is_always_on_top();
    return above.ok() && above.value();
}

bool visible(Application& app, const std::string& label) {
    auto placement = app.desktop().ai_views()->view_placement(label);
    return placement.ok() && placement.value().visible;
}

int oom_score_adj(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/oom_score_adj");
    int value = -2000;
    file >> value;
    return value;
}

// Ends the process of the window's page with `signal` and answers the process that shows the page next. The engine's
// script runtime takes the first SIGSEGV for a fault of its own and sets it back to the default, so the signal is
// sent until the process is gone.
pid_t end_shell_process(Desktop& desktop, pid_t old, int signal) {
    pid_t now = 0;
    EXPECT_TRUE(eventually(
        [&] {
            ::kill(old, signal);
            now = desktop.shell_page_process().value_or(0);
            return now != 0 && now != old;
        },
        start_limit))
        << "the window's page was not loaded again in a new process";
    return now;
}

// What the window shows, from its page: the site, whether the window is pinned, the open panel (or "none"), and
// whether a loading screen covers the frame.
const std::string shell_state = R"(
    const main = document.querySelector('main');
    if (!main) return null;
    return [main.dataset.currentAi, document.querySelector('.pin-toggle')?.getAttribute('aria-pressed'),
            main.classList.contains('management-open') ? 'panel' : 'none',
            document.querySelector('.webview-placeholder') !== null];)";

class ShellPageComesBack : public testing::DisplayFixture, public ::testing::WithParamInterface<int> {};

// The window's page whose process is killed (as the kernel's OOM killer does, or by a crash) comes back by itself
// in the state the user left it, and the sites' pages, in their own processes, are not loaded again.
TEST_P(ShellPageComesBack, AKilledWindowPageComesBackAsTheUserLeftIt) {
    const int signal = GetParam();
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_TRUE(eventually([&] { return title_of(desktop, "ai-deepseek") == "deepseek"; }, start_limit));
        click(desktop, element_at(".current-ai"));
        click(desktop, element_at(".vertical-floating-dock button[aria-label='Kimi']"));
        ASSERT_TRUE(
            eventually([&] { return title_of(desktop, "ai-kimi") == "kimi" && visible(app, "ai-kimi"); }, start_limit));
        click(desktop, element_at(".pin-toggle"));
        ASSERT_TRUE(eventually([&] { return pinned(app); }));
        for (const char* label : {"ai-kimi", "ai-deepseek"})
            ASSERT_TRUE(desktop.evaluate_in_view(label, "window.untouched = true; return null;").ok());
        const int kimi_requests = sites.requests("kimi"), deepseek_requests = sites.requests("deepseek");
        wait_for_value(desktop, "main", shell_state, nlohmann::json::array({"kimi", "true", "none", false}));

        // Under memory pressure the sites' pages go first and the window's page last.
        const pid_t shell = desktop.shell_page_process().value_or(0);
        ASSERT_NE(shell, 0);
        EXPECT_TRUE(eventually([&] {
            int site_pages = 0;
            for (const EngineProcess& process : engine_child_processes()) {
                if (process.kind == EngineProcessKind::Network) {
                    if (oom_score_adj(process.pid) < NETWORK_PROCESS_OOM_SCORE_ADJ) return false;
                } else if (process.pid != shell) {
                    if (oom_score_adj(process.pid) != SITE_PAGE_OOM_SCORE_ADJ) return false;
                    ++site_pages;
                }
            }
            return site_pages >= 2;
        }));
        EXPECT_EQ(oom_score_adj(shell), oom_score_adj(::getpid()));

        const pid_t second = end_shell_process(desktop, shell, signal);
        wait_for_value(desktop, "main", shell_state, nlohmann::json::array({"kimi", "true", "none", false}),
                       start_limit);
        EXPECT_TRUE(eventually([&] { return visible(app, "ai-kimi"); }));
        EXPECT_FALSE(visible(app, "ai-deepseek"));
        EXPECT_TRUE(pinned(app));

        // An open panel is there again too, and the page still drives the views: the panel closes onto the site.
        wait_for_value(desktop, "main", "return document.querySelector(\"[aria-label='打开设置']\") !== null", true);
        click(desktop, element_at("[aria-label='打开设置']"));
        wait_for_value(desktop, "main", shell_state, nlohmann::json::array({"kimi", "true", "panel", true}));
        // The page notes the panel once it has drawn it; a process ended before that leaves nothing to come back to.
        wait_for_value(desktop, "main", "return sessionStorage.getItem('pellora.openPanel')", "settings");
        end_shell_process(desktop, second, signal);
        wait_for_value(desktop, "main", shell_state, nlohmann::json::array({"kimi", "true", "panel", true}),
                       start_limit);
        EXPECT_FALSE(visible(app, "ai-kimi"));
        click(desktop, element_at(".current-ai"));
        const std::string deepseek = ".vertical-floating-dock button[aria-label='DeepSeek']";
        wait_for_value(desktop, "main", "return " + element_at(deepseek) + " !== null", true);
        click(desktop, element_at(deepseek));
        EXPECT_TRUE(eventually([&] { return visible(app, "ai-deepseek") && !visible(app, "ai-kimi"); }));

        for (const char* label : {"ai-kimi", "ai-deepseek"})
            EXPECT_EQ(js(desktop, label, "return window.untouched === true"), true) << label << " was loaded again";
        EXPECT_EQ(sites.requests("kimi"), kimi_requests);
        EXPECT_EQ(sites.requests("deepseek"), deepseek_requests);
    });
    EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ShellPageComesBack, ::testing::Values(SIGKILL, SIGSEGV),
                         [](const auto& row) { return row.param == SIGKILL ? "Killed" : "Crashed"; });

using ShellPageBounds = testing::DisplayFixture;

// A page that keeps ending is loaded again a bounded number of times, then a notice of the program's own takes
// its place, whose button brings the web UI back.
TEST_F(ShellPageBounds, APageThatKeepsEndingGivesWayToANoticeThatReloads) {
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_TRUE(eventually([&] { return title_of(desktop, "ai-deepseek") == "deepseek"; }, start_limit));
        const std::string shown = "return document.querySelector('main')?.dataset.currentAi ?? null";
        pid_t shell = desktop.shell_page_process().value_or(0);
        for (int reload = 0; reload < SHELL_PAGE_RESTART_LIMITS.in_a_row; ++reload) {
            ASSERT_NE(shell, 0);
            shell = end_shell_process(desktop, shell, SIGKILL);
            // A process ended before it has told the engine who it is takes the whole program with it, which
            // only the engine could change: each page here has loaded before it is ended.
            wait_for_value(desktop, "main", shown, "deepseek", start_limit);
        }
        ASSERT_EQ(::kill(shell, SIGKILL), 0);
        wait_for_value(desktop, "main", "return document.querySelector('[data-testid=shell-page-failed]') !== null",
                       true, start_limit);
        EXPECT_FALSE(visible(app, "ai-deepseek")) << "the site's view covers the notice";
        click(desktop, element_at("#reload"));
        wait_for_value(desktop, "main", shown, "deepseek", start_limit);
        EXPECT_TRUE(eventually([&] { return visible(app, "ai-deepseek"); }, start_limit));
    });
    EXPECT_EQ(code, 0);
}

class HungShellPage : public testing::DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        context.shell_page_hang_limit = std::chrono::seconds(0);
    }
};

// A page that stops answering (a script that never ends) has its process ended and comes back by itself once the
// engine notices, which it does when the user's input goes unanswered.
TEST_F(HungShellPage, AHungWindowPageIsEndedAndComesBack) {
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_TRUE(eventually([&] { return title_of(desktop, "ai-deepseek") == "deepseek"; }, start_limit));
        const pid_t hung = desktop.shell_page_process().value_or(0);
        ASSERT_NE(hung, 0);
        // The page hangs in its answer to the user's next press, before any handler of its own sees it.
        ASSERT_TRUE(desktop
                        .evaluate_in_view("main",
                                          "window.addEventListener('pointerdown', () => { for (;;) {} }, "
                                          "{capture: true}); return null;")
                        .ok());
        auto outer = desktop.window_control()->outer_frame();
        ASSERT_TRUE(outer.ok());
        const WindowFrame frame = outer.value();
        const std::string inside = std::to_string(frame.x + 150) + " " + std::to_string(frame.y + 20);
        const std::string beside = std::to_string(frame.x + 160) + " " + std::to_string(frame.y + 22);
        // Presses on the title bar's empty middle: the first hangs the page, and the engine hears no answer.
        ASSERT_TRUE(eventually(
            [&] {
                testing::shell("xdotool mousemove " + inside + " click 1 mousemove " + beside);
                auto now = desktop.shell_page_process();
                return now.has_value() && *now != hung;
            },
            start_limit));
        wait_for_value(desktop, "main", "return document.querySelector('main')?.dataset.currentAi ?? null", "deepseek",
                       start_limit);
        EXPECT_TRUE(eventually([&] { return visible(app, "ai-deepseek"); }));
    });
    EXPECT_EQ(code, 0);
}

// The soft limit is back where it was when the test ends, whatever the test did.
class LowDescriptorLimit : public testing::DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    }
    void TearDown() override {
        DisplayFixture::TearDown();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    rlimit saved_{};
};

// With descriptors about to run out, a site that needs a new view is refused with a notice, and the program, its
// page and the site already shown go on.
TEST_F(LowDescriptorLimit, ANewSiteIsRefusedWithANoticeAndNothingAborts) {
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_TRUE(eventually([&] { return title_of(desktop, "ai-deepseek") == "deepseek"; }, start_limit));
        testing::record_toasts(desktop);
        rlimit low = saved_;
        low.rlim_cur = descriptor_use().open + 8;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        click(desktop, element_at(".current-ai"));
        click(desktop, element_at(".vertical-floating-dock button[aria-label='Kimi']"));
        testing::wait_for_toast(desktop,
                                "Pellora 可打开的文件数已接近系统上限，无法再打开新的 AI 网页。已打开的网页不受影响；"
                                "请退出 Pellora，提高打开文件数上限（ulimit -n）后重新启动。");
        EXPECT_FALSE(desktop.ai_views()->has_view("ai-kimi"));
        ::setrlimit(RLIMIT_NOFILE, &saved_);
        click(desktop, element_at(".current-ai"));
        click(desktop, element_at(".vertical-floating-dock button[aria-label='DeepSeek']"));
        EXPECT_TRUE(eventually([&] { return visible(app, "ai-deepseek"); }, start_limit));
    });
    EXPECT_EQ(code, 0);
}

// The program started, as a user starts it, with 64 descriptors and no more to raise to: it shows its site, refuses
// what does not fit, and ends as asked, never on an abort.
TEST_F(LowDescriptorLimit, TheProgramStartedWithFewDescriptorsRunsAndEndsCleanly) {
    const std::string program = PELLORA_TEST_PROGRAM;
    // The limit is set on the child alone, between its fork and its start.
    rlimit low{64, 64};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setrlimit(RLIMIT_NOFILE, &low);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The shown site's page was asked for: the window, its page and one site view are up.
    EXPECT_TRUE(eventually([&] { return sites.requests("deepseek") > 0; }, start_limit));
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the program ended by itself";
    ::kill(child, SIGTERM);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace
}  // namespace pellora
