#include "platform/worker_pool.h"

#include <algorithm>

namespace pellora {

WorkerPool::WorkerPool(std::size_t thread_count) {
    for (std::size_t i = 0; i < std::max<std::size_t>(thread_count, 1); ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

WorkerPool& worker_pool() {
    // Commands block on the main thread and on network waits, so keep more workers than cores.
    static auto* pool = new WorkerPool(std::max(16u, std::thread::hardware_concurrency() * 2));
    return *pool;
}

}  // namespace pellora
