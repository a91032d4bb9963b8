/*
 * Runs one proxy core process at a time and keeps its route, last configuration text and status
 * for callers on any thread. A start writes the configuration, stops any old core, spawns the new
 * one and hands its end to a watching thread. A stop marks that watch stopped before it kills, so
 * the watcher reports only an end nobody asked for. While `start_with_route` awaits the proxy
 * port, an end seen meanwhile is reported by the start, with the core's last output line, instead
 * of through the listener. The lifecycle lock orders starts, stops and end handling, and shorter
 * locks guard each piece of state.
 */
#include "mihomo/manager.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/loopback_tcp.h"

namespace pellora {
namespace {

// How often a watching thread looks whether it has been told to stop.
constexpr std::chrono::milliseconds WATCH_STEP{200};
// How long the output of a core that ended is awaited to its end.
constexpr std::chrono::milliseconds CORE_OUTPUT_WAIT{500};

// `wait_for_port`, given up as soon as `running` says no.
bool wait_for_port_while(std::uint16_t port, std::chrono::milliseconds budget, const std::function<bool()>& running) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + budget;
    for (;;) {
        auto remaining = duration_cast<milliseconds>(deadline - steady_clock::now());
        // Each connection attempt gets what is left of the budget, kept between 1 ms and 80 ms.
        // With 300 ms left it tries for 80 ms, and once the deadline has passed it still tries
        // once for 1 ms.
        milliseconds try_time = std::clamp(remaining, milliseconds(1), milliseconds(80));
        if (loopback_port_accepts(port, try_time)) return true;
        // This is checked only after the attempt, so a port that accepted still counts as ready. A
        // core that has left the slot ends the wait early instead of using the whole budget.
        if (!running() || steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(25));
    }
}

// Returns a copy of `value` made while `mutex` is held, so a caller never reads a field that
// another thread is halfway through writing.
template <class T>
T read_locked(std::mutex& mutex, const T& value) {
    std::lock_guard lock(mutex);
    return value;
}

}  // namespace

std::string_view proxy_failure_name(ProxyFailure failure) {
    switch (failure) {
        // None maps to an empty view, which `to_json` turns into null.
        case ProxyFailure::None: return {};
        case ProxyFailure::CoreMissing: return "coreMissing";
        case ProxyFailure::ConfigRefused: return "configRefused";
        case ProxyFailure::CoreEnded: return "coreEnded";
        case ProxyFailure::CoreGaveUp: return "coreGaveUp";
    }
    return {};
}

void to_json(nlohmann::ordered_json& json, const ProxyStatus& status) {
    // An empty optional becomes JSON null, and an engaged one becomes its value.
    auto optional = [](const auto& value) -> nlohmann::ordered_json {
        if (!value) return nullptr;
        return *value;
    };
    // Starting from an empty ordered object fixes the key order to the order of the assignments
    // below.
    json = nlohmann::ordered_json::object();
    json["running"] = status.running;
    json["proxyAvailable"] = status.proxy_available;
    json["proxyPort"] = optional(status.proxy_port);
    json["controllerPort"] = optional(status.controller_port);
    json["currentNode"] = optional(status.current_node);
    json["message"] = optional(status.message);
    const std::string_view failure = proxy_failure_name(status.failure);
    json["failure"] = failure.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(failure);
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds budget) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + budget;
    for (;;) {
        auto remaining = duration_cast<milliseconds>(deadline - steady_clock::now());
        // The remaining time is clamped to 0..80 ms and then raised to 1 ms, so a passed deadline
        // still gets one 1 ms attempt. Unlike the variant above, nothing but an accepting port
        // ends the wait early.
        milliseconds try_time = std::min(std::max(remaining, milliseconds(0)), milliseconds(80));
        if (try_time <= milliseconds(1)) try_time = milliseconds(1);
        if (loopback_port_accepts(port, try_time)) return true;
        if (steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(25));
    }
}

// Shared between the lifecycle code and one watching thread. `pid` lets an end be matched against
// the core that is in the slot now.
struct MihomoManager::CoreWatch {
    std::uint32_t pid = 0;
    std::unique_ptr<MihomoEndWatch> end;
    // Set under the lifecycle lock once a stop or a start has taken the core: its end is theirs to report.
    std::atomic<bool> stopped{false};
    // Set by the watching thread as its very last step, so `start_process` can join that thread
    // without blocking.
    std::atomic<bool> finished{false};
};

MihomoManager::MihomoManager(std::unique_ptr<MihomoRuntime> runtime, TransferRegistry& transfers,
                             MihomoManagerOptions options)
    : runtime_(std::move(runtime)), transfers_(transfers), options_(options) {}

void MihomoManager::set_unasked_end_listener(std::function<void(const ProxyStatus&)> listener) {
    // The listener is replaced under the same lock it is called under, so a call never sees a
    // half-assigned function.
    std::lock_guard lock(listener_mutex_);
    unasked_end_listener_ = std::move(listener);
}

void MihomoManager::set_start_listener(std::function<void()> listener) {
    std::lock_guard lock(listener_mutex_);
    start_listener_ = std::move(listener);
}

void MihomoManager::watch_core(const std::shared_ptr<CoreWatch>& watch) {
    // The wait runs in WATCH_STEP slices, so a `stopped` set by a stop or by the destructor is
    // noticed within about 200 ms. Any outcome that is neither a timeout nor Exited ends the watch
    // without a report.
    while (!watch->stopped) {
        ProcessWait waited = watch->end->wait_for_end(WATCH_STEP);
        if (waited.outcome == ProcessWait::Outcome::TimedOut) continue;
        if (waited.outcome == ProcessWait::Outcome::Exited) take_unasked_end(*watch);
        break;
    }
    watch->finished = true;
}

void MihomoManager::take_unasked_end(const CoreWatch& watch) {
    // Under the lifecycle lock, `stopped` settles the race with a stop or a start: if one of them
    // took the core first, this end is theirs to report.
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (watch.stopped) return;
    current_watch_.reset();
    std::optional<MihomoProcess> ended;
    {
        std::lock_guard lock(process_mutex_);
        // The pid check keeps the end of an older core from removing a newer core from the slot.
        if (process_ && process_->child && process_->child->pid() == watch.pid) {
            ended = std::move(process_);
            process_.reset();
        }
    }
    if (!ended) return;
    // Reaped at once, so its ports and its id are free for the next start.
    if (Status reaped = kill_and_wait(*runtime_, *ended); !reaped) {
        // If reaping fails, the process goes back into the slot with the pending pid that
        // `kill_and_wait` recorded, so a later stop retries the wait.
        std::lock_guard lock(process_mutex_);
        process_ = std::move(ended);
    }
    if (start_awaits_port_) return;  // the start reports it, with the core's reason
    const ProxyStatus status = report_stopped(std::string(CORE_ENDED_TEXT), ProxyFailure::CoreEnded);
    // Told under the lifecycle lock, so a start that follows is always reported after this end.
    std::lock_guard lock(listener_mutex_);
    if (unasked_end_listener_) unasked_end_listener_(status);
}

bool MihomoManager::is_process_alive() const {
    std::lock_guard lock(process_mutex_);
    // A slot that holds only a pending pid, with no child, counts as alive too.
    return process_.has_value();
}

std::optional<std::string> MihomoManager::current_config_text() const { return read_locked(config_mutex_, config_text_); }

std::optional<MihomoRoute> MihomoManager::current_route() const { return read_locked(route_mutex_, route_); }

ProxyStatus MihomoManager::status_snapshot() const { return read_locked(status_mutex_, status_); }

Status MihomoManager::write_config_file(const std::string& text) const {
    RETURN_IF_ERROR(runtime_->config_place());
    const std::filesystem::path& path = runtime_->config_path();
    // The file holds the controller secret: private folder, private file.
    RETURN_IF_ERROR(create_private_folder(path.parent_path()));
    // The file gets mode 0600 and is written through a ".tmp" file.
    return write_file_atomically(path, text, ".tmp", 0600);
}

Status MihomoManager::write_and_remember_config(const std::string& text) {
    RETURN_IF_ERROR(write_config_file(text));
    // The remembered text changes only after the write has succeeded.
    std::lock_guard lock(config_mutex_);
    config_text_ = text;
    return {};
}

Status MihomoManager::start_process(const std::string& text) {
    // Stop, spawn and record happen as one step: two overlapping starts must never both spawn a core.
    std::lock_guard lifecycle(lifecycle_mutex_);
    // The file is written before the old core is stopped, so a failed write leaves the running
    // core untouched. A failed stop returns with the old core still in the slot, and nothing is
    // spawned.
    RETURN_IF_ERROR(write_config_file(text));
    RETURN_IF_ERROR(stop_process_locked());

    if (std::optional<std::string> missing = runtime_->missing_core()) {
        // Recorded as CoreMissing so that `start_with_route` can keep this cause instead of
        // overwriting it.
        set_failure(*missing, ProxyFailure::CoreMissing);
        return Error{*missing};
    }
    auto child = runtime_->spawn(runtime_->config_path());
    if (!child) {
        set_failure(child.error());
        return Error{child.error()};
    }
    // The pid and the output are taken before the child is moved into the slot.
    const std::uint32_t pid = child.value()->pid();
    // Kept outside the slot, so `start_with_route` can still read the output of a core that has
    // already ended and left it.
    started_output_ = child.value()->output();
    // This may be null, and then no thread watches this core, so no unasked end of it is reported.
    std::unique_ptr<MihomoEndWatch> end = runtime_->watch_end(*child.value());
    {
        std::lock_guard lock(process_mutex_);
        process_ = MihomoProcess{std::nullopt, std::move(child).value()};
    }
    if (end) {
        // Threads of cores long gone are joined here, so they never pile up.
        std::erase_if(watchers_, [](auto& watcher) {
            if (!watcher.second->finished) return false;
            watcher.first.join();
            return true;
        });
        auto watch = std::make_shared<CoreWatch>();
        watch->pid = pid;
        watch->end = std::move(end);
        current_watch_ = watch;
        // The thread holds its own share of the watch, so the watch lives as long as either the
        // thread or this list needs it.
        watchers_.emplace_back(std::thread([this, watch] { watch_core(watch); }), watch);
    }
    {
        std::lock_guard lock(config_mutex_);
        config_text_ = text;
    }
    {
        std::lock_guard lock(status_mutex_);
        status_.running = true;
        status_.proxy_available = true;
        status_.message.reset();
        status_.failure = ProxyFailure::None;
    }
    // The listener is told while the lifecycle lock is still held, which orders it against the
    // ends that `take_unasked_end` reports.
    std::lock_guard lock(listener_mutex_);
    if (start_listener_) start_listener_();
    return {};
}

Status MihomoManager::stop_process() {
    std::lock_guard lifecycle(lifecycle_mutex_);
    return stop_process_locked();
}

Status MihomoManager::stop_process_locked() {
    // The caller holds the lifecycle lock. Marking the watch stopped first means a watcher that
    // sees the end afterwards leaves it alone.
    if (current_watch_) {
        current_watch_->stopped = true;
        current_watch_.reset();
    }
    // The kill and the wait for the end run without the slot's lock, so status questions answer meanwhile;
    // the slot shows the core as still there until its end has been seen.
    std::optional<MihomoProcess> leaving;
    {
        std::lock_guard lock(process_mutex_);
        if (process_) {
            leaving = std::move(process_);
            std::optional<std::uint32_t> pid = leaving->pending_exit_pid;
            // The placeholder keeps the pid, the child's or an earlier pending one, with no child,
            // so `is_process_alive` stays true during the kill.
            if (leaving->child) pid = leaving->child->pid();
            process_ = MihomoProcess{pid, nullptr};
        }
    }
    if (leaving) {
        Status stopped = kill_and_wait(*runtime_, *leaving);
        std::lock_guard lock(process_mutex_);
        if (!stopped) {
            // The leaving process, with the pending pid set by `kill_and_wait`, returns to the
            // slot, and the status stays as it was.
            process_ = std::move(leaving);
            return stopped;
        }
        process_.reset();
    }
    // This is reached as well when the slot was empty, so a successful stop always leaves the
    // status not running.
    std::lock_guard lock(status_mutex_);
    status_.running = false;
    status_.proxy_available = false;
    return {};
}

MihomoManager::~MihomoManager() {
    // The one owner going away must not leave its core running unseen.
    if (Status stopped = stop_process(); !stopped) std::cerr << "停止 Mihomo 失败：" << stopped.error() << std::endl;
    // The list is moved out under the lifecycle lock but joined outside it, because a watcher
    // inside `take_unasked_end` needs that lock.
    std::vector<std::pair<std::thread, std::shared_ptr<CoreWatch>>> watchers;
    {
        std::lock_guard lifecycle(lifecycle_mutex_);
        watchers = std::move(watchers_);
    }
    for (auto& [thread, watch] : watchers) {
        // Set so that each thread leaves its wait loop within one WATCH_STEP.
        watch->stopped = true;
        thread.join();
    }
}

bool MihomoManager::end_awaited_by_start(bool awaited) {
    // Setting the flag and reading the slot are one step. An end is either handled earlier and
    // shows as not alive, or it sees the flag and leaves its report to the start.
    std::lock_guard lifecycle(lifecycle_mutex_);
    start_awaits_port_ = awaited;
    return is_process_alive();
}

std::chrono::milliseconds proxy_port_wait_for(std::chrono::milliseconds base, std::size_t config_bytes) {
    // About a second for every 32 KiB (some two hundred nodes), and never more than a minute and a half on top.
    constexpr std::size_t BYTES_PER_SECOND = std::size_t{32} * 1024;
    constexpr std::chrono::milliseconds MOST_ADDED{90'000};
    // For example, 204800 bytes add 204800 × 1000 / 32768 = 6250 ms. 3 MiB would add 96000 ms,
    // which is cut to 90000.
    const auto added = std::chrono::milliseconds(config_bytes * 1000 / BYTES_PER_SECOND);
    return base + std::min(added, MOST_ADDED);
}

ProxyStatus MihomoManager::start_with_route(const MihomoLaunchPlan& plan) {
    set_route(plan);
    (void)end_awaited_by_start(true);
    if (!start_process(plan.config)) {
        // There is one immediate retry, and if it also fails the flag is cleared and the recorded
        // status is returned.
        if (Status again = start_process(plan.config); !again) {
            (void)end_awaited_by_start(false);
            // A missing core keeps its own cause, which the start has recorded already.
            if (status_snapshot().failure != ProxyFailure::CoreMissing) set_failure(again.error());
            return status_snapshot();
        }
    }
    std::shared_ptr<CoreOutput> output;
    {
        // Kept by the start itself: a core that ends at once may have left the slot already.
        std::lock_guard lifecycle(lifecycle_mutex_);
        output = started_output_;
    }
    const std::chrono::milliseconds port_wait = proxy_port_wait_for(options_.proxy_port_wait, plan.config.size());
    // The wait ends early once the slot empties, which `take_unasked_end` does when the core ends.
    const bool ready = wait_for_port_while(plan.proxy_port, port_wait, [this] { return is_process_alive(); });
    // False means the core ended during the wait and its end was left to this start.
    if (!end_awaited_by_start(false)) {
        // Its output is read to the end on threads of its own, a moment after its end is seen.
        const std::string reason = output ? output->last_line(CORE_OUTPUT_WAIT) : std::string();
        // A core that never opened its configuration, or whose last line is not valid UTF-8,
        // counts as a broken executable rather than a refused configuration.
        if (output && (!output->opened_configuration() || output->last_line_was_not_text())) {
            set_failure(std::string(CORE_BROKEN_TEXT), ProxyFailure::CoreMissing);
            return status_snapshot();
        }
        std::string message(CORE_ENDED_AT_START_TEXT);
        if (!reason.empty()) message += std::string(CORE_REASON_MARK) + reason;
        set_failure(message, ProxyFailure::ConfigRefused);
        return status_snapshot();
    }
    // The port answered and the core is still alive.
    if (ready) return status_snapshot();

    std::string message =
        "代理核心已启动，但本地代理端口 " + std::to_string(plan.proxy_port) + " 在 " +
        std::to_string((port_wait.count() + 999) / 1000) +
        " 秒内没有就绪。节点很多或电脑繁忙时启动较慢，请稍后在节点面板中重新选择节点再试；仍然失败时，"
        "请重新启动 Pellora";
    // The core whose port never opened is stopped, and a failed stop is added to the message.
    if (Status stopped = stop_process(); !stopped) message += "；停止失败：" + stopped.error();
    set_failure(message);
    return status_snapshot();
}

void MihomoManager::set_route(const MihomoLaunchPlan& plan) {
    {
        std::lock_guard lock(route_mutex_);
        route_ = MihomoRoute{plan.node, plan.secret, plan.proxy_port, plan.controller_port};
    }
    const bool alive = is_process_alive();
    std::lock_guard lock(status_mutex_);
    // The flags follow the process slot, and any earlier message and failure are cleared.
    status_.running = alive;
    status_.proxy_available = alive;
    status_.proxy_port = plan.proxy_port;
    status_.controller_port = plan.controller_port;
    status_.current_node = plan.node;
    status_.message.reset();
    status_.failure = ProxyFailure::None;
}

Status MihomoManager::switch_route(const MihomoLaunchPlan& plan) {
    set_route(plan);
    return write_and_remember_config(plan.config);
}

ProxyStatus MihomoManager::confirm_route(const MihomoLaunchPlan& plan) {
    set_route(plan);
    return status_snapshot();
}

void MihomoManager::set_failure(const std::string& message, ProxyFailure failure) {
    std::lock_guard lock(status_mutex_);
    // Any failure clears both flags, while the ports and the node keep their values.
    status_.running = false;
    status_.proxy_available = false;
    status_.message = message;
    status_.failure = failure;
}

ProxyStatus MihomoManager::report_stopped(const std::string& message, ProxyFailure failure) {
    set_failure(message, failure);
    return status_snapshot();
}

ProxyStatus MihomoManager::report_unavailable(const std::string& message) {
    const bool alive = is_process_alive();
    std::lock_guard lock(status_mutex_);
    // Unlike `report_stopped`, the running flag follows the slot, and the failure is reset to
    // None.
    status_.running = alive;
    status_.proxy_available = false;
    status_.message = message;
    status_.failure = ProxyFailure::None;
    return status_;
}

std::shared_ptr<MihomoManager> create_mihomo_manager(TransferRegistry& transfers) {
    return create_mihomo_manager(transfers, default_mihomo_executable());
}

std::shared_ptr<MihomoManager> create_mihomo_manager(TransferRegistry& transfers, std::filesystem::path core_executable,
                                                     MihomoManagerOptions options) {
    // The default config path is passed on as a Result, which may hold an error instead of a path.
    return std::make_shared<MihomoManager>(
        std::make_unique<SidecarMihomoRuntime>(default_mihomo_config_path(), std::move(core_executable)), transfers,
        options);
}

}  // namespace pellora
