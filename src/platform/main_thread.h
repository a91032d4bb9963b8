#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace pellora {

// The main thread owns every GTK and WebKit object. Other threads hand work to it here.

// Records the calling thread as the main thread; called once at start-up before the event loop runs.
void mark_main_thread();
bool on_main_thread();

// Queues `work` on the main loop and returns at once. Safe from any thread.
void post_to_main(std::function<void()> work);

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
