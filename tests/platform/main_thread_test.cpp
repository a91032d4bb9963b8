#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/main_thread.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

// The test's own thread plays the main thread; it serves the queue only when a case says so.
class MainLoop : public ::testing::Test {
protected:
    void SetUp() override {
        mark_main_thread();
        run_pending_main_work();
    }

    // Waits until another thread's work sits in the main loop's queue; answers whether it came.
    static bool wait_until_queued() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!g_main_context_pending(nullptr)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // Serves the queue until `answer` is ready.
    template <class T>
    static void serve_until_ready(std::future<T>& answer) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (answer.wait_for(0ms) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > deadline) {
                end_main_loop();  // so the waiting thread, and the test, end
                FAIL() << "the waiting thread got no answer";
            }
            g_main_context_iteration(nullptr, FALSE);
        }
    }
};

std::string answered_text(const Result<std::string>& result) {
    return result.ok() ? result.value() : "error: " + result.error();
}

TEST_F(MainLoop, WorkQueuedWhenTheLoopEndsAnswersTheExitTextAndNeverRuns) {
    std::atomic<bool> ran = false;
    auto valued = std::async(std::launch::async, [&] {
        return answered_text(run_on_main([&]() -> Result<std::string> {
            ran = true;
            return std::string("ran");
        }));
    });
    EXPECT_TRUE(wait_until_queued()) << "no work reached the main loop's queue";
    auto nothing = std::async(std::launch::async, [&] { run_on_main([&] { ran = true; }); });
    end_main_loop();
    ASSERT_EQ(valued.wait_for(10s), std::future_status::ready) << "a valued wait outlived the main loop";
    EXPECT_EQ(valued.get(), std::string("error: ") + shutting_down_text.text);
    ASSERT_EQ(nothing.wait_for(10s), std::future_status::ready) << "a void wait outlived the main loop";
    // The queue still runs after the end (others' fire-and-forget work needs it), but not work whose waiter left.
    run_pending_main_work();
    EXPECT_FALSE(ran);
}

TEST_F(MainLoop, AfterTheEndWaitsAnswerAtOnceUntilTheLoopIsMarkedAgain) {
    end_main_loop();
    auto refused = std::async(std::launch::async, [] {
        return answered_text(run_on_main([]() -> Result<std::string> { return std::string("ran"); }));
    });
    ASSERT_EQ(refused.wait_for(10s), std::future_status::ready) << "a wait begun after the end was not refused";
    EXPECT_EQ(refused.get(), std::string("error: ") + shutting_down_text.text);
    run_pending_main_work();

    mark_main_thread();
    auto served = std::async(std::launch::async, [] {
        return answered_text(run_on_main([]() -> Result<std::string> { return std::string("ran"); }));
    });
    ASSERT_NO_FATAL_FAILURE(serve_until_ready(served));
    EXPECT_EQ(served.get(), "ran");
}

TEST_F(MainLoop, AnAnswerGivenBeforeTheEndIsKeptAndATimedWaitEndsWithItsOwnText) {
    auto given = std::make_shared<MainLoopAnswer<Result<int>>>();
    given->give(7);
    given->give(8);
    end_main_loop();
    EXPECT_EQ(given->wait().value(), 7);
    mark_main_thread();

    auto silent = std::make_shared<MainLoopAnswer<Result<int>>>();
    auto timed = silent->wait_for(20ms, "读取超时");
    ASSERT_FALSE(timed.ok());
    EXPECT_EQ(timed.error(), "读取超时");
    // Run inline on the main thread itself, with no queue involved.
    EXPECT_EQ(run_on_main([]() -> Result<int> { return 3; }).value(), 3);
}

}  // namespace
}  // namespace pellora
