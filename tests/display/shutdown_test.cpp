#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/ai_view_host.h"
#include "platform/error_texts.h"
#include "platform/main_thread.h"
#include "platform/worker_pool.h"
#include "support/display_fixture.h"

namespace pellora {
namespace {

using testing::wait_for_value;

using Shutdown = testing::DisplayFixture;

void wait_for_web_ui(Desktop& desktop) {
    ASSERT_EQ(wait_for_value(desktop, "main", "return document.readyState === 'complete' && !!window.__PELLORA_IPC__",
                             true),
              true);
}

// A task still running when the user quits keeps using the desktop: the program waits for it before anything it
// uses goes away, and what it asks of the main loop after the loop's end is answered with the exit text.
TEST_F(Shutdown, QuitWhileASlowTaskRunsLetsItFinishAndEndsWithZero) {
    std::atomic<bool> finished = false;
    std::string answer_on_main;
    int code = run([&](Application& app) {
        wait_for_web_ui(app.desktop());
        std::promise<void> started;
        ASSERT_TRUE(app.workers().submit([&app, &finished, &answer_on_main, &started] {
            started.set_value();
            // The page answers until the loop has ended; from then on every wait for the main loop is refused.
            EXPECT_TRUE(testing::eventually([&] {
                auto page = app.desktop().evaluate_in_view("main", "return 1");
                return !page.ok() && page.error() == shutting_down_text.text;
            }, std::chrono::seconds(30))) << "the main loop never ended";
            app.desktop().emit("slow-task-done", nullptr);
            auto url = app.desktop().ai_views()->view_url("ai-none");
            answer_on_main = url.ok() ? url.value() : url.error();
            finished = true;
        }));
        started.get_future().wait();
        (void)app.desktop().evaluate_in_view("main", "window.__PELLORA_IPC__.invoke('quit_app'); return null;");
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(finished);
    EXPECT_EQ(answer_on_main, shutting_down_text.text);
}

// A thread still waiting for the page's answer when the loop ends is answered with the exit text; it does not
// wait forever for an engine that no longer runs.
TEST_F(Shutdown, APageAnswerStillAwaitedWhenTheLoopEndsIsTheExitText) {
    use_bare_page();
    std::promise<std::string> answered;
    auto answer = answered.get_future();
    std::thread waiting;
    int code = run([&](Application& app) {
        wait_for_web_ui(app.desktop());
        waiting = std::thread([&app, &answered] {
            auto never = app.desktop().evaluate_in_view("main", "window.waiting = true; return new Promise(() => {});");
            answered.set_value(never.ok() ? never.value().dump() : never.error());
        });
        ASSERT_EQ(wait_for_value(app.desktop(), "main", "return window.waiting === true", true), true);
    });
    EXPECT_EQ(code, 0);
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        waiting.detach();
        FAIL() << "the page's answer was still awaited after the program ended";
    }
    EXPECT_EQ(answer.get(), shutting_down_text.text);
    waiting.join();
}

// Calls that wait for the main loop's answer would wait forever when made on the main thread itself.
TEST_F(Shutdown, CallsThatWaitForTheMainLoopRefuseOnTheMainThread) {
    int code = run([&](Application& app) {
        wait_for_web_ui(app.desktop());
        auto answers = std::make_shared<std::promise<std::pair<std::string, std::string>>>();
        auto future = answers->get_future();
        post_to_main([&app, answers] {
            auto evaluated = app.desktop().evaluate_in_view("main", "return 1");
            Status cleared = app.desktop().ai_views()->clear_view_data("ai-none");
            answers->set_value({evaluated.ok() ? "answered" : evaluated.error(), cleared.ok() ? "" : cleared.error()});
        });
        ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(future.get(), std::make_pair(std::string(main_thread_wait_text), std::string(main_thread_wait_text)));
        // Off the main thread both still work.
        EXPECT_EQ(app.desktop().evaluate_in_view("main", "return 1").value(), 1);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
