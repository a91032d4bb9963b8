#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace pellora {

// The engine's helper processes that this program starts as its own children.
enum class EngineProcessKind { Web, Network };

struct EngineProcess {
    pid_t pid = 0;
    EngineProcessKind kind = EngineProcessKind::Web;
};

// How readily the kernel ends each kind of the engine's processes when memory runs out (oom_score_adj, -1000 to
// 1000). A site's page loads again when its process ends, a network process is started again by the engine, but
// the window's own page is the whole program to the user: the sites' pages go first, then the network processes,
// and the window's page keeps the program's own value (a process may raise its children's values, never lower
// them below its own without privilege).
inline constexpr int SITE_PAGE_OOM_SCORE_ADJ = 1000;
inline constexpr int NETWORK_PROCESS_OOM_SCORE_ADJ = 500;

// The engine kind of a process started as `program` (its first argument), if it is one of the engine's.
std::optional<EngineProcessKind> engine_process_kind(std::string_view program);

// The engine's processes among this process's children now.
std::vector<EngineProcess> engine_child_processes();

// Raises the process's oom_score_adj to `score`; a process already at or above it is left alone. Quietly does
// nothing for a process that is gone.
void raise_oom_score_adj(pid_t pid, int score);

// Gives every engine child the value its kind has, except the web processes in `window_pages`, which keep the
// program's own value. A web process not yet in `seen` is only noted there and ranked in the next round, so it
// has a round's time to be named as the window's; `seen` keeps the web processes that still run.
void rank_engine_processes_for_memory_pressure(const std::set<pid_t>& window_pages, std::set<pid_t>& seen);

// How many processes the kernel has ended for want of memory since the system started; none when unknown.
std::optional<unsigned long long> memory_kills();

// The processor time process `pid` has used so far (user and system); none for a process that is gone.
std::optional<std::chrono::nanoseconds> process_cpu_time(pid_t pid);

// A bound on the processor a process may keep using: more than `cores` (1.0 is one core busy) on average over
// the last `span`. Zero cores leaves any use alone.
struct CpuBound {
    double cores = 0;
    std::chrono::seconds span{0};
};

// A process's use of the processor as sampled now and then: whether it stayed above a bound for all of the
// bound's span. Pure: the caller gives the times.
class CpuUseWindow {
public:
    using Clock = std::chrono::steady_clock;
    explicit CpuUseWindow(CpuBound bound) : bound_(bound) {}
    // Notes that by `now` the process had used `used` in all; true once its use over the last span went above the
    // bound. A use that goes back (another process) starts the window again.
    bool over_bound(Clock::time_point now, std::chrono::nanoseconds used);
    void clear() { samples_.clear(); }

private:
    struct Sample {
        Clock::time_point at;
        std::chrono::nanoseconds used;
    };
    CpuBound bound_;
    std::deque<Sample> samples_;
};

}  // namespace pellora
