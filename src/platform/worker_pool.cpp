/*
 * Runs tasks on a set of worker threads fed from one queue, plus a thread for each long task, all
 * sharing one mutex. The workers start only when the first task arrives. running_ counts the tasks
 * being run, of both kinds, and shut_down waits until it and the queue both reach zero before it
 * joins the threads. A long thread reports its end by id; its std::thread is collected and joined
 * later, by the next submit_long or by shut_down, always outside the mutex.
 */
#include "platform/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>

namespace pellora {
namespace {

void run_guarded(const std::function<void()>& task) {
    // One failing task must not take the whole program down with it.
    try {
        task();
    } catch (const std::exception& failure) {
        std::cerr << "后台任务失败：" << failure.what() << std::endl;
    } catch (...) {
        std::cerr << "后台任务失败：未知异常" << std::endl;
    }
}

}  // namespace

// Zero threads would leave queued tasks unrun, so at least one worker is kept.
WorkerPool::WorkerPool(std::size_t thread_count) : thread_count_(std::max<std::size_t>(thread_count, 1)) {}

WorkerPool::~WorkerPool() { shut_down(); }

void WorkerPool::start_workers() {
    for (std::size_t i = 0; i < thread_count_; ++i) threads_.emplace_back([this] { work(); });
}

bool WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (refusing_) return false;
        // Workers start on the first submission, and again on the first one after shut_down, which
        // leaves threads_ empty.
        if (threads_.empty()) start_workers();
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

bool WorkerPool::submit_long(std::function<void()> task) {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        if (refusing_) return false;
        ended = take_ended_long_threads();
        const std::uint64_t id = next_long_id_++;
        // Counted before the thread exists, so a shut_down that begins now waits for this task.
        ++running_;
        long_threads_.emplace(id, std::thread([this, id, task = std::move(task)]() mutable {
                                  run_guarded(task);
                                  // The task's captures are destroyed before its end is reported,
                                  // so none of them outlives shut_down.
                                  task = nullptr;
                                  {
                                      std::lock_guard ending(mutex_);
                                      ended_long_ids_.push_back(id);
                                  }
                                  task_ended();
                              }));
    }
    // Joined outside the lock: an ended thread may still be waiting for mutex_ in task_ended, and
    // joining it under the lock would never return.
    for (auto& thread : ended) thread.join();
    return true;
}

// Moves out the std::thread of each long task whose id was reported as ended, for the caller to
// join; an id missing from the map is passed over.
std::vector<std::thread> WorkerPool::take_ended_long_threads() {
    std::vector<std::thread> ended;
    for (std::uint64_t id : ended_long_ids_) {
        auto found = long_threads_.find(id);
        if (found == long_threads_.end()) continue;
        ended.push_back(std::move(found->second));
        long_threads_.erase(found);
    }
    ended_long_ids_.clear();
    return ended;
}

void WorkerPool::task_ended() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    idle_.notify_all();
}

void WorkerPool::shut_down(const std::function<void()>& while_waiting) {
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(mutex_);
        refusing_ = true;
        // Without while_waiting this blocks once until the pool is idle; with it, the callback
        // runs unlocked and the wait is retried every 5 ms.
        while (!tasks_.empty() || running_ > 0) {
            if (!while_waiting) {
                idle_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
                break;
            }
            lock.unlock();
            while_waiting();
            lock.lock();
            idle_.wait_for(lock, std::chrono::milliseconds(5), [this] { return tasks_.empty() && running_ == 0; });
        }
        // Set only once the queue is empty, so each worker wakes, finds no task and returns. Each
        // long thread reports its id before it gives up its count, so all of them are collected
        // here too.
        stopping_ = true;
        threads.swap(threads_);
        for (auto& thread : take_ended_long_threads()) threads.push_back(std::move(thread));
    }
    wake_.notify_all();
    for (auto& thread : threads) thread.join();
    std::lock_guard lock(mutex_);
    // With both flags cleared, the pool takes tasks again and submit starts fresh workers.
    stopping_ = false;
    refusing_ = false;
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
            // Counted under the same lock as the pop, so shut_down never sees an empty queue with
            // nothing running while a task is in hand.
            ++running_;
        }
        run_guarded(task);
        task = nullptr;
        task_ended();
    }
}

}  // namespace pellora
