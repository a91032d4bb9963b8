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
// Tasks are never cancelled; the destructor lets queued tasks finish. Safe from any thread.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t thread_count);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> task);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The process-wide pool that async commands and background tasks run on.
WorkerPool& worker_pool();

}  // namespace pellora
