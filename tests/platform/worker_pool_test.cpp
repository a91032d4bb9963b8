/*
 * Checks how WorkerPool treats failing, queued and long-running tasks. A task that throws is
 * logged to standard error, and the worker goes on to the next task. shut_down runs every queued
 * task and refuses new submissions while it waits, calling the callback it is given during that
 * wait; the tests use that callback to submit and to release held tasks. Afterwards the pool
 * accepts work again. Tasks from submit_long run on threads of their own, so the single worker
 * stays free, yet shut_down waits for them too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "platform/worker_pool.h"

namespace pellora {
namespace {

TEST(WorkerPool, AThrowingTaskIsLoggedOnceAndTheWorkersGoOn) {
    WorkerPool pool(1);
    std::promise<void> after;
    ::testing::internal::CaptureStderr();
    // A std::exception is logged with its message; a thrown non-exception value such as 42 is
    // logged with a fixed text for an unknown exception.
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("磁盘已满"); }));
    ASSERT_TRUE(pool.submit([] { throw 42; }));
    ASSERT_TRUE(pool.submit([&] { after.set_value(); }));
    // With one worker this task runs only after both throwing tasks, so its promise being set
    // shows the worker survived them.
    ASSERT_EQ(after.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    pool.shut_down();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged, "后台任务失败：磁盘已满\n后台任务失败：未知异常\n");
}

TEST(WorkerPool, ShutDownFinishesEveryTaskRefusesNewOnesMeanwhileThenTakesTasksAgain) {
    WorkerPool pool(2);
    std::atomic<int> finished = 0;
    std::atomic<bool> refused_meanwhile = false;
    // The tasks are held until the shut-down is waiting for them.
    std::promise<void> waiting;
    // Shared so that each of the six task copies can wait on the same release.
    std::shared_future<void> held = waiting.get_future().share();
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(pool.submit([&, held] {
            EXPECT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "shut_down never waited";
            ++finished;
        }));
    int waits = 0;
    // The callback may be called more than once while shut_down waits; only the first call submits
    // and sets the promise, since setting a promise twice throws.
    pool.shut_down([&] {
        if (++waits == 1) {
            if (!pool.submit([&] { ++finished; })) refused_meanwhile = true;
            waiting.set_value();
        }
    });
    EXPECT_EQ(finished, 6);
    EXPECT_GT(waits, 0);
    EXPECT_TRUE(refused_meanwhile);

    std::promise<void> later;
    // Once shut_down has returned, submit succeeds again and its task runs.
    ASSERT_TRUE(pool.submit([&] { later.set_value(); }));
    EXPECT_EQ(later.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// A transfer that runs for hours must neither hold a worker nor outlive the pool's shut-down.
TEST(WorkerPool, LongTasksRunOnThreadsOfTheirOwnAndShutDownWaitsForThem) {
    WorkerPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> long_task_done = false;
    ASSERT_TRUE(pool.submit_long([released, &long_task_done] {
        released.wait();
        long_task_done = true;
    }));
    std::promise<void> worker_free;
    ASSERT_TRUE(pool.submit([&] { worker_free.set_value(); }));
    ASSERT_EQ(worker_free.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the one worker runs while the long task waits";

    bool released_once = false;
    bool refused_meanwhile = false;
    // released_once keeps the submission attempt and the promise to the first call, since setting
    // the promise twice would throw.
    pool.shut_down([&] {
        if (!released_once) refused_meanwhile = !pool.submit_long([] {});
        if (!released_once) release.set_value();
        released_once = true;
    });
    EXPECT_TRUE(long_task_done);
    EXPECT_TRUE(refused_meanwhile) << "nothing new starts while shutting down";
}

}  // namespace
}  // namespace pellora
