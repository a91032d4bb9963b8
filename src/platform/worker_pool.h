#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pellora {

// The asynchronous runtime: a fixed set of worker threads running submitted tasks in order of submission.
// Tasks are never cancelled. A task that throws is logged to stderr and ends there; the worker goes on.
// Safe from any thread.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t thread_count);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False, with the task dropped unrun, while the pool is shutting down.
    [[nodiscard]] bool submit(std::function<void()> task);

    // Stops taking tasks, lets every queued and running task finish and joins the workers. `while_waiting` is
    // called over and over meanwhile, so the caller can keep serving what the tasks wait for (the main loop).
    // Afterwards the pool takes tasks again and starts fresh workers for them. Not from a worker.
    void shut_down(const std::function<void()>& while_waiting = {});

private:
    void start_workers();
    void work();

    const std::size_t thread_count_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    bool refusing_ = false;
    std::vector<std::thread> threads_;
};

// The process-wide pool that async commands and background tasks run on.
WorkerPool& worker_pool();

}  // namespace pellora
