#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ai_view_host.h"

namespace pellora {

// A site whose page's process keeps ending (a page that crashes its process, memory the system takes back) is
// loaded again by itself at most this many times within the window; after that it shows the program's page
// with a reload button, until the window has passed.
inline constexpr int page_reload_limit = 3;
inline constexpr std::chrono::minutes page_reload_window{5};
// A hidden page that does not answer for this long has its process ended; it loads again when shown.
inline constexpr std::chrono::seconds DEFAULT_HIDDEN_ANSWER_LIMIT{30};
// So does a hidden page that keeps more than half a core busy for 20 s.
inline constexpr CpuBound DEFAULT_HIDDEN_CPU_BOUND{0.5, std::chrono::seconds(20)};

// What a site's page may do while hidden before its process is ended.
struct SitePageLimits {
    std::chrono::seconds hidden_answer = DEFAULT_HIDDEN_ANSWER_LIMIT;
    CpuBound hidden_cpu = DEFAULT_HIDDEN_CPU_BOUND;
};

// The automatic reloads of one view. Main thread.
class PageReloadBudget {
public:
    using Clock = std::chrono::steady_clock;
    // Whether the view may load again by itself at `now`; a yes is counted.
    bool take(Clock::time_point now);

private:
    std::deque<Clock::time_point> reloads_;
};

// What view `label` does after its page's process ended, with the notice the user gets (through `tell_user`):
// the address again while the budget lasts (the host's end of a hidden page that did not answer or kept the
// processor busy, and the system's end of a hidden page when memory ran out, cost nothing), then the program's page
// with a reload button.
PageRecovery recover_page(std::string_view label, const PageProcessEnding& ending, PageReloadBudget& budget,
                          PageReloadBudget::Clock::time_point now,
                          const std::function<void(const std::string& text)>& tell_user);

}  // namespace pellora
