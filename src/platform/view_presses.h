#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace pellora {

// When the user last pressed a key or mouse button in one view (and the windows its pages opened), and the
// press before that. Only the times are kept: what a page may spend a press on is the gestures' business. Safe
// from any thread.
class PressTimes {
public:
    using Clock = std::chrono::steady_clock;

    void note(Clock::time_point when = Clock::now());
    std::optional<Clock::time_point> latest() const;
    std::optional<Clock::time_point> before_latest() const;
    // A mouse button went down (a press, noted apart) or up in the view.
    void note_button(bool down);
    // Whether the user is pressing in the view: a press younger than `lifetime`, or a button held (for a minute
    // at most).
    bool pressing(Clock::duration lifetime, Clock::time_point now = Clock::now()) const;

private:
    mutable std::mutex mutex_;
    int buttons_down_ = 0;
    std::optional<Clock::time_point> latest_;
    std::optional<Clock::time_point> before_latest_;
};

// What the user can see of a view and has done in it, at the moment it is asked.
struct ViewActivity {
    // On screen: shown, inside the main window, and the main window itself shown and not minimised.
    bool shown = false;
    std::optional<PressTimes::Clock::time_point> latest_press;
    std::optional<PressTimes::Clock::time_point> press_before_latest;
};

}  // namespace pellora
