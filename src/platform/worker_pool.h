#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace pellora {

// The asynchronous runtime of one application, which creates it and passes it to whatever runs tasks: a fixed set
// of worker threads running submitted tasks in order of submission, plus threads of their own for tasks that may
// run for hours. The pool owns all of them: shutting it down waits for every one. Tasks are never cancelled here; what
// they wait on is stopped through the transfer registry. A task that throws is logged to stderr and ends there; the
// worker goes on. Safe from any thread.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t thread_count);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False, with the task dropped unrun, while the pool is shutting down.
    [[nodiscard]] bool submit(std::function<void()> task);
    // Runs `task` on a thread of its own, so a long transfer never holds one of the workers; otherwise like
    // `submit`.
    [[nodiscard]] bool submit_long(std::function<void()> task);

    // Stops taking tasks, lets every queued and running task (long ones too) finish and joins the threads.
    // `while_waiting` is called over and over meanwhile, so the caller can keep serving what the tasks wait for
    // (the main loop). Afterwards the pool takes tasks again and starts fresh workers for them. Not from a task.
    void shut_down(const std::function<void()>& while_waiting = {});

private:
    void start_workers();
    void work();
    void task_ended();
    // Joins the long tasks' threads that have ended. Under `mutex_`.
    std::vector<std::thread> take_ended_long_threads();

    const std::size_t thread_count_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    bool refusing_ = false;
    std::vector<std::thread> threads_;
    std::uint64_t next_long_id_ = 0;
    std::map<std::uint64_t, std::thread> long_threads_;
    std::vector<std::uint64_t> ended_long_ids_;
};

}  // namespace pellora
