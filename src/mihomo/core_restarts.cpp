#include "mihomo/core_restarts.h"

namespace pellora {

CoreRestarts::CoreRestarts(CoreRestartHooks hooks, CoreRestartOptions options)
    : hooks_(std::move(hooks)), options_(options), thread_([this] { run(); }) {}

CoreRestarts::~CoreRestarts() { stop(); }

void CoreRestarts::core_ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    wake_.notify_all();
}

void CoreRestarts::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CoreRestarts::run() {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || ended_; });
        if (stopping_) return;
        ended_ = false;
        if (last_start_ && clock::now() - *last_start_ >= options_.steady_run) attempts_used_ = 0;
        if (attempts_used_ >= options_.attempts) {
            lock.unlock();
            const ProxyStatus given_up = hooks_.give_up();
            hooks_.report(given_up);
            lock.lock();
            continue;
        }
        const auto pause = options_.first_pause * (1 << attempts_used_);
        ++attempts_used_;
        // An end reported during the pause is the same end: the start below answers it.
        if (wake_.wait_for(lock, pause, [this] { return stopping_; })) return;
        ended_ = false;
        last_start_ = clock::now();
        lock.unlock();
        const ProxyStatus status = hooks_.restart();
        lock.lock();
        if (stopping_) return;
        // A start that left no core running counts as one more end; a core that runs reports its own end.
        if (!status.running) {
            ended_ = true;
            continue;
        }
        lock.unlock();
        hooks_.report(status);
        lock.lock();
    }
}

}  // namespace pellora
