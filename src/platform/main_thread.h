#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace pellora {

// The main thread owns every GTK and WebKit object. Other threads hand work to it here.

// The refusal of a call that waits for the main loop's answer when made on the main thread itself.
inline constexpr const char* main_thread_wait_text = "不能在主线程上等待此操作";

// Records the calling thread as the main thread; called once at start-up before the event loop runs.
void mark_main_thread();
bool on_main_thread();

// Queues `work` on the main loop and returns at once. Safe from any thread.
void post_to_main(std::function<void()> work);

// Runs what other threads have queued on the main loop by now, without waiting for more. Main thread only;
// for the time after the event loop has ended, when nothing else serves the queue.
void run_pending_main_work();

// Runs `work` on the main thread and waits for its result; runs inline when already there.
// Safe from any thread, but the main loop must be running (or the caller must be the main thread).
template <class Work>
auto run_on_main(Work&& work) -> std::invoke_result_t<Work> {
    using Value = std::invoke_result_t<Work>;
    if (on_main_thread()) return work();
    std::promise<Value> promise;
    auto future = promise.get_future();
    post_to_main([&] {
        if constexpr (std::is_void_v<Value>) {
            work();
            promise.set_value();
        } else {
            promise.set_value(work());
        }
    });
    return future.get();
}

}  // namespace pellora
