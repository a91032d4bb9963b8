#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pellora {

// How often the window's own page is loaded again by itself after its process ended.
struct ShellPageRecoveryLimits {
    // Loads in a row; the next end shows the failure page instead, whose button starts a new round.
    int reloads_in_a_row = 3;
    // A page that has lived this long since its last load starts the count afresh.
    std::chrono::seconds counts_as_recovered{60};
};

// Decides what follows when the engine's process behind the window's page ends. Time is what the caller says.
class ShellPageRecovery {
public:
    enum class Step { Reload, ShowFailure };

    explicit ShellPageRecovery(ShellPageRecoveryLimits limits = {}) : limits_(limits) {}

    Step process_ended(std::chrono::steady_clock::time_point now);

private:
    ShellPageRecoveryLimits limits_;
    int reloads_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_reload_;
};

// The page shown in the window once its page kept ending: Chinese, light or dark after the system's scheme, with a
// button that loads `page_address` (the web UI's full address on the program's own origin) again.
std::string shell_page_failure_html(std::string_view page_address);

}  // namespace pellora
