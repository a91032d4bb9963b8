#pragma once

#include <sys/types.h>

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

}  // namespace pellora
