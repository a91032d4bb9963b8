#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace pellora {

// What a page may spend one real key or mouse-button press of the user on. One press buys at most one of each.
enum class GestureUse { HandOff, PageDownload, Print, Chooser };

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
// on one press; counting the presses here is what limits a page to one of each use per press. A press starts
// things for `press_lifetime` only, as the engine's own hand-over of a press to timers and promises does, and
// only when the top-level page itself received it. Safe from any thread.
class UserGestures : public std::enable_shared_from_this<UserGestures> {
public:
    using Clock = std::chrono::steady_clock;
    // A second, as the engine's own hand-over lasts; programs under test give their views a shorter one, so
    // their tests need not wait a second out to see a press end.
    static constexpr Clock::duration default_press_lifetime = std::chrono::seconds(1);

    static std::shared_ptr<UserGestures> create(Clock::duration press_lifetime = default_press_lifetime);
    Clock::duration press_lifetime() const { return press_lifetime_; }

    // A real key or mouse-button press reached one of the views, in the window `window` names (0: unnamed).
    void note_press(Clock::time_point when = Clock::now(), std::uintptr_t window = 0);
    // The latest press reached a document: the top-level page or a frame of its own origin (`top_level`), or a
    // frame of another origin, which gets nothing for it.
    void note_press_reached(bool top_level);
    // A frame of another origin was given something to act on while the latest press lived: a message from
    // another document, or the focus moving in or out. The engine hands the press on to it, so the press buys
    // nothing more.
    void note_frame_woken(bool by_message, Clock::time_point when = Clock::now());

    // The latest press when the engine says the action came from the user, the press is younger than
    // `press_lifetime` and the top-level page received it; else none.
    GestureTicket fresh_press(bool engine_says_user, Clock::time_point now = Clock::now());
    // The same, only when that press was made in `window`: what takes the keyboard (a print dialog) answers
    // only the window the user is typing in, not a press in a window the page opened or its opener.
    GestureTicket fresh_press_in_window(std::uintptr_t window, bool engine_says_user,
                                        Clock::time_point now = Clock::now());
    // Whether the engine's word that an action came from the user may stand for a frame of another origin
    // acting: the latest press, within its lifetime, landed in such a frame or was passed to one in a message.
    bool press_went_to_a_frame(Clock::time_point now = Clock::now());
    // Whether there is a press younger than `press_lifetime`, wherever it landed.
    bool press_lives(Clock::time_point now = Clock::now());

private:
    friend class GestureTicket;
    explicit UserGestures(Clock::duration press_lifetime) : press_lifetime_(press_lifetime) {}
    bool spend(std::uint64_t press, GestureUse use);
    bool latest_lives(Clock::time_point now) const;
    bool latest_usable(Clock::time_point now) const;

    const Clock::duration press_lifetime_;
    std::mutex mutex_;
    std::uint64_t latest_press_ = 0;
    Clock::time_point latest_press_time_{};
    std::uintptr_t latest_press_window_ = 0;
    std::optional<bool> latest_reached_top_;  // unknown until the page reports where it landed
    bool latest_woke_frame_ = false;
    bool latest_messaged_frame_ = false;
    std::array<std::uint64_t, 4> spent_{};  // per use, the latest press spent on it
};

// The presses behind the navigations of one view. A press belongs to the navigation it started: the top-level
// page's load keeps it through its redirects and into the download it may turn into, and a frame's load keeps
// none. The engine does not say which frame asks for a request, so a load of the top-level page takes the press
// of the request that came just before it started. Nothing outlives `press_lifetime` unless a top-level load
// holds it. Safe from any thread.
class NavigationPresses {
public:
    using Clock = UserGestures::Clock;

    explicit NavigationPresses(std::shared_ptr<UserGestures> gestures) : gestures_(std::move(gestures)) {}
    const std::shared_ptr<UserGestures>& gestures() const { return gestures_; }

    // A new navigation request (not a redirect) to `url` in some frame; answers its press.
    GestureTicket note_request(const std::string& url, bool engine_says_user, Clock::time_point now = Clock::now());
    // The top-level page started a load: the one requested last.
    void top_level_load_started(Clock::time_point now = Clock::now());
    // The press of the top-level page's load in progress, or none.
    GestureTicket top_level_load() const;
    // Whether the top-level load in progress was asked for on a press that went to a frame of another origin.
    bool top_level_load_from_a_frame() const;
    // The top-level load turned into a download of `url`.
    void top_level_load_became_download(const std::string& url, Clock::time_point now = Clock::now());
    // The top-level load was committed, failed or stopped.
    void top_level_load_ended();
    // The press of a download of `url` that just began: that of the top-level load that turned into it, else
    // that of its own request (a download link) if it came a moment ago. Each is given once.
    GestureTicket download_press(const std::string& url, Clock::time_point now = Clock::now());

private:
    struct Request {
        std::string url;
        GestureTicket ticket;
        bool from_frame = false;
        Clock::time_point asked;
    };
    void drop_expired(Clock::time_point now);

    std::shared_ptr<UserGestures> gestures_;
    mutable std::mutex mutex_;
    std::deque<Request> requests_;   // the latest few, none older than the press lifetime
    std::deque<Request> downloads_;  // top-level loads that became downloads
    std::optional<Request> top_level_load_;
};

}  // namespace pellora
