#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ai_view_host.h"
#include "rules/restart_budget.h"

namespace pellora {

// A site whose page's process keeps ending (a page that crashes its process, memory the system takes back) is
// loaded again by itself at most three times in a row; after that it shows the program's page with a reload
// button. A page that has run for 5 minutes since its last reload starts the count afresh.
inline constexpr RestartLimits PAGE_RESTART_LIMITS{3, std::chrono::minutes(5)};
// A hidden page that does not answer for this long has its process ended; it loads again when shown.
inline constexpr std::chrono::seconds DEFAULT_HIDDEN_ANSWER_LIMIT{30};
// So does a hidden page that keeps more than half a core busy for 20 s.
inline constexpr CpuBound DEFAULT_HIDDEN_CPU_BOUND{0.5, std::chrono::seconds(20)};

// What a site's page may do while hidden before its process is ended, and how often it loads again by itself.
struct SitePageLimits {
    std::chrono::seconds hidden_answer = DEFAULT_HIDDEN_ANSWER_LIMIT;
    CpuBound hidden_cpu = DEFAULT_HIDDEN_CPU_BOUND;
    RestartLimits restarts = PAGE_RESTART_LIMITS;
    // How long a user's press lets the view's pages start what needs one.
    UserGestures::Clock::duration press_lifetime = UserGestures::default_press_lifetime;
};

// What view `label` does after its page's process ended, with the notice the user gets (through `tell_user`):
// the address again while the budget lasts (the host's end of a hidden page that did not answer or kept the
// processor busy, and the system's end of a hidden page when memory ran out, cost nothing), then the program's page
// with a reload button.
PageRecovery recover_page(std::string_view label, const PageProcessEnding& ending, RestartBudget& budget,
                          RestartBudget::Clock::time_point now,
                          const std::function<void(const std::string& text)>& tell_user);

}  // namespace pellora
