#include "platform/main_thread.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pellora {
namespace {

// Process-wide: the toolkit has one main thread per process, whichever program runs on it.
std::atomic<std::thread::id> main_thread_id;

// One lock and one signal for every wait on the main loop: the waits are few and short, and the loop's end
// must reach all of them at once.
std::mutex answers_mutex;
std::condition_variable answers_changed;
unsigned long long loop_ends = 0;  // guarded by answers_mutex
bool loop_ended = false;           // guarded by answers_mutex

gboolean run_posted(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    (*work)();
    delete work;
    return G_SOURCE_REMOVE;
}

}  // namespace

void mark_main_thread() {
    main_thread_id = std::this_thread::get_id();
    std::lock_guard lock(answers_mutex);
    loop_ended = false;
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id.load(); }

void end_main_loop() {
    {
        std::lock_guard lock(answers_mutex);
        ++loop_ends;
        loop_ended = true;
    }
    answers_changed.notify_all();
}

void post_to_main(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), nullptr);
}

void run_pending_main_work() {
    // Bounded, since the engine keeps scheduling work of its own.
    for (int round = 0; round < 1000 && g_main_context_pending(nullptr); ++round) g_main_context_iteration(nullptr, FALSE);
}

MainLoopWait::MainLoopWait() {
    std::lock_guard lock(answers_mutex);
    ends_seen_ = loop_ends;
    began_after_end_ = loop_ended;
}

bool MainLoopWait::abandoned() const {
    std::lock_guard lock(answers_mutex);
    return began_after_end_ || loop_ends != ends_seen_;
}

void MainLoopWait::store(const std::function<void()>& put) {
    {
        std::lock_guard lock(answers_mutex);
        put();
    }
    answers_changed.notify_all();
}

MainLoopWait::Outcome MainLoopWait::await(const std::function<bool()>& answered,
                                          std::optional<std::chrono::steady_clock::time_point> deadline) const {
    std::unique_lock lock(answers_mutex);
    for (;;) {
        if (answered()) return Outcome::Answered;
        if (began_after_end_ || loop_ends != ends_seen_) return Outcome::LoopEnded;
        if (!deadline) {
            answers_changed.wait(lock);
        } else if (answers_changed.wait_until(lock, *deadline) == std::cv_status::timeout) {
            return answered() ? Outcome::Answered : Outcome::TimedOut;
        }
    }
}

}  // namespace pellora
