/*
 * Notices queue in order until take() sets taken_. After that, tell() sends each one through
 * send_, outside the lock.
 */
#include "shell/startup_notices.h"

#include <utility>

namespace pellora {

void StartupNotices::tell(const std::string& text) {
    {
        std::lock_guard guard(lock_);
        if (!taken_) {
            waiting_.push_back(text);
            return;
        }
    }
    send_(text);
}

std::vector<std::string> StartupNotices::take() {
    std::lock_guard guard(lock_);
    taken_ = true;
    return std::exchange(waiting_, {});
}

}  // namespace pellora
