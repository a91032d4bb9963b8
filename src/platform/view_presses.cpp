/*
 * Keeps, under one mutex, the times of the two latest presses and a count of mouse buttons held,
 * so notes and questions from any threads see one consistent state.
 */
#include "platform/view_presses.h"

namespace pellora {

void PressTimes::note(Clock::time_point when) {
    std::lock_guard lock(mutex_);
    // The press being replaced becomes the one before.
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

void PressTimes::note_button(bool down) {
    std::lock_guard lock(mutex_);
    // A release never takes the count below zero, so a release without its press is ignored.
    buttons_down_ = down ? buttons_down_ + 1 : (buttons_down_ > 0 ? buttons_down_ - 1 : 0);
}

bool PressTimes::pressing(Clock::duration lifetime, Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    // A press stamped after now counts as no press. Example: with a lifetime of 1 s, a press 3 s
    // ago and a button still down, this stays true until a minute after the press.
    if (!latest_ || now < *latest_) return false;
    // A button held longer than a selection is ever dragged has lost its release somewhere.
    return now - *latest_ < lifetime || (buttons_down_ > 0 && now - *latest_ < std::chrono::minutes(1));
}

}  // namespace pellora
