#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "rules/restart_budget.h"

namespace pellora {

// How often the window's own page is loaded again by itself after its process ended: three times in a row (the
// next end shows the failure page instead, whose button starts a new round); a page that has lived a minute since
// its last load starts the count afresh.
inline constexpr RestartLimits SHELL_PAGE_RESTART_LIMITS{3, std::chrono::seconds(60)};

// Decides what follows when the engine's process behind the window's page ends. Time is what the caller says.
class ShellPageRecovery {
public:
    enum class Step { Reload, ShowFailure };

    explicit ShellPageRecovery(RestartLimits limits = SHELL_PAGE_RESTART_LIMITS) : budget_(limits) {}

    Step process_ended(std::chrono::steady_clock::time_point now);

private:
    RestartBudget budget_;
};

// The page shown in the window once its page kept ending: Chinese, light or dark after the system's scheme, with a
// button that loads `page_address` (the web UI's full address on the program's own origin) again.
std::string shell_page_failure_html(std::string_view page_address);

}  // namespace pellora
