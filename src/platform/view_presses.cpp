#include "platform/view_presses.h"

namespace pellora {

void PressTimes::note(Clock::time_point when) {
    std::lock_guard lock(mutex_);
    before_latest_ = latest_;
    latest_ = when;
}

std::optional<PressTimes::Clock::time_point> PressTimes::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

std::optional<PressTimes::Clock::time_point> PressTimes::before_latest() const {
    std::lock_guard lock(mutex_);
    return before_latest_;
}

}  // namespace pellora
