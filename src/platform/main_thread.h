#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/error_texts.h"
#include "platform/result.h"

namespace pellora {

// The main thread owns every GTK and WebKit object. Other threads hand work to it here.

// The refusal of a call that waits for the main loop's answer when made on the main thread itself.
inline constexpr const char* main_thread_wait_text = "不能在主线程上等待此操作";

// Records the calling thread as the main thread, whose loop serves the waits below from now on; called at
// start-up before the event loop runs.
void mark_main_thread();
bool on_main_thread();

// The main loop has ended: every thread still waiting for its answer is answered "程序正在退出" now, and so is
// every later wait until the loop is marked again. Work queued for those waits is skipped. Main thread only.
void end_main_loop();

// Queues `work` on the main loop and returns at once. Safe from any thread.
void post_to_main(std::function<void()> work);

// Runs what other threads have queued on the main loop by now, without waiting for more. Main thread only;
// for the time after the event loop has ended, when nothing else serves the queue.
void run_pending_main_work();

// What every wait for the main loop shares: whether the loop ended since the wait began.
class MainLoopWait {
public:
    MainLoopWait();

    // Whether the loop ended since this wait began; the work it waits for then need not run. Any thread.
    bool abandoned() const;

protected:
    enum class Outcome { Answered, LoopEnded, TimedOut };
    // Holds the answers' one lock while `store` runs, then wakes the waiters.
    static void store(const std::function<void()>& put);
    // Waits until `answered` holds (checked under that lock), the loop ends or `deadline` passes.
    Outcome await(const std::function<bool()>& answered,
                  std::optional<std::chrono::steady_clock::time_point> deadline) const;

private:
    unsigned long long ends_seen_;
    bool began_after_end_;
};

// A value that work on the main loop produces for a waiting thread. `T` is a Result, since a wait may end with
// the exit text. Shared between the waiter and the work (std::make_shared); safe from any thread.
template <class T>
class MainLoopAnswer final : public MainLoopWait {
public:
    // Only the first answer counts; one that comes after the waiter gave up is dropped.
    void give(T value) {
        store([&] {
            if (!value_) value_.emplace(std::move(value));
        });
    }

    // The answer, or the exit text once the main loop has ended without giving one. Not on the main thread.
    T wait() { return wait_until(std::nullopt, ""); }

    // As wait(), but `timeout_text` once `limit` has passed.
    T wait_for(std::chrono::milliseconds limit, const std::string& timeout_text) {
        return wait_until(std::chrono::steady_clock::now() + limit, timeout_text);
    }

private:
    T wait_until(std::optional<std::chrono::steady_clock::time_point> deadline, const std::string& timeout_text) {
        switch (await([this] { return value_.has_value(); }, deadline)) {
            case Outcome::Answered: break;
            case Outcome::LoopEnded: return Error{shutting_down_text};
            case Outcome::TimedOut: return Error{timeout_text};
        }
        // Written before the wake-up and never again, so reading it outside the lock is safe.
        return std::move(*value_);
    }

    std::optional<T> value_;
};

// Runs `work` on the main thread and waits for its result; runs inline when already there. When the loop ends
// before the work ran, a Result-valued call answers the exit text and a void one returns with the work unrun.
// Safe from any thread.
template <class Work>
auto run_on_main(Work&& work) -> std::invoke_result_t<Work> {
    using Value = std::invoke_result_t<Work>;
    static_assert(std::is_void_v<Value> || std::is_constructible_v<Value, Error>,
                  "the main loop's end is answered with an error, so the work must answer a Result");
    if (on_main_thread()) return work();
    using Answer = MainLoopAnswer<std::conditional_t<std::is_void_v<Value>, Status, Value>>;
    auto answer = std::make_shared<Answer>();
    post_to_main([&work, answer] {
        // The waiter is gone, and with it what `work` refers to.
        if (answer->abandoned()) return;
        if constexpr (std::is_void_v<Value>) {
            work();
            answer->give(Status{});
        } else {
            answer->give(work());
        }
    });
    if constexpr (std::is_void_v<Value>) {
        (void)answer->wait();
    } else {
        return answer->wait();
    }
}

}  // namespace pellora
