#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace pellora {

// What a page may spend one real key or mouse-button press of the user on. One press buys at most one of each.
enum class GestureUse { HandOff, PageDownload, Print };

class UserGestures;

// The press of the user behind one page action, or none. Copies share the press. Safe from any thread.
class GestureTicket {
public:
    GestureTicket() = default;
    // Spends the press on `use`: true only the first time that press is spent on that use, and never for a
    // ticket without a press or for a press older than one already spent on it.
    bool take(GestureUse use) const;
    bool has_press() const { return press_ != 0; }

private:
    friend class UserGestures;
    GestureTicket(std::shared_ptr<UserGestures> owner, std::uint64_t press) : owner_(std::move(owner)), press_(press) {}

    std::shared_ptr<UserGestures> owner_;
    std::uint64_t press_ = 0;
};

// The user's real presses on one AI view and the windows its pages open, and what the pages spent them on. The
// engine says whether an action came from the user but not from which press, and a script may act many times
// on one press; counting the presses here is what limits a page to one of each use per press. Safe from any
// thread.
class UserGestures : public std::enable_shared_from_this<UserGestures> {
public:
    using Clock = std::chrono::steady_clock;

    static std::shared_ptr<UserGestures> create();

    // A real key or mouse-button press reached one of the views.
    void note_press(Clock::time_point when = Clock::now());

    // The ticket of a page action: the latest press when the engine says the action came from the user, else
    // none.
    GestureTicket ticket_for(bool engine_says_user);
    // The latest press when it was made less than `window` before `now`: for requests the engine says nothing
    // about.
    GestureTicket recent_press(Clock::time_point now, Clock::duration window);

    // Keeps the ticket of a navigation to `url` for the later steps of the same load: its response, or the
    // download it turns into. Only the latest few are kept.
    void remember(const std::string& url, const GestureTicket& ticket);
    // The ticket last remembered for `url`, or none.
    GestureTicket remembered(const std::string& url);

private:
    friend class GestureTicket;
    UserGestures() = default;
    bool spend(std::uint64_t press, GestureUse use);

    std::mutex mutex_;
    std::uint64_t latest_press_ = 0;
    Clock::time_point latest_press_time_{};
    std::array<std::uint64_t, 3> spent_{};  // per use, the latest press spent on it
    std::deque<std::pair<std::string, std::uint64_t>> remembered_;
};

}  // namespace pellora
