#include "mihomo/core_restarts.h"

namespace pellora {

CoreRestarts::CoreRestarts(CoreRestartHooks hooks, CoreRestartOptions options)
    : hooks_(std::move(hooks)),
      options_(options),
      budget_(RestartLimits{options.attempts, options.steady_run}),
      thread_([this] { run(); }) {}

CoreRestarts::~CoreRestarts() { stop(); }

void CoreRestarts::core_ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    wake_.notify_all();
}

void CoreRestarts::core_started() {
    {
        std::lock_guard lock(mutex_);
        if (std::this_thread::get_id() == own_thread_) return;
        budget_.reset();
        ++starts_by_others_;
        // The new core answers every end seen before it.
        ended_ = false;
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
    own_thread_ = std::this_thread::get_id();
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || ended_; });
        if (stopping_) return;
        ended_ = false;
        if (!budget_.take(clock::now())) {
            lock.unlock();
            const ProxyStatus given_up = hooks_.give_up();
            hooks_.report(given_up);
            lock.lock();
            continue;
        }
        // Each pause twice the one before it.
        const auto pause = options_.first_pause * (1 << (budget_.used() - 1));
        // An end reported during the pause is the same end: the start below answers it. A start by someone else
        // meanwhile has answered it already.
        const std::uint64_t starts_before = starts_by_others_;
        if (wake_.wait_for(lock, pause, [&] { return stopping_ || starts_by_others_ != starts_before; })) {
            if (stopping_) return;
            continue;
        }
        ended_ = false;
        budget_.started(clock::now());
        lock.unlock();
        const ProxyStatus status = hooks_.restart();
        lock.lock();
        if (stopping_) return;
        // A start that left no core running counts as one more end; a core that runs reports its own end. A core
        // that is missing or refuses its configuration fails the same way every time: its own reason is final.
        if (!status.running && status.failure != ProxyFailure::CoreMissing &&
            status.failure != ProxyFailure::ConfigRefused) {
            ended_ = true;
            continue;
        }
        if (!status.running) budget_.spend_all();
        lock.unlock();
        hooks_.report(status);
        lock.lock();
    }
}

}  // namespace pellora
