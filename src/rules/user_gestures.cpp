/*
 * Ties a page's requests to the user's presses. UserGestures numbers each press, records where it
 * went (the top-level page or a frame, which window, whether a frame was woken) and hands out
 * tickets only for a press that is live and usable. Each ticket can be spent at most once for each
 * use. NavigationPresses, holding a UserGestures, remembers for a short while which request
 * carried which ticket, so that a top-level load, and a download that comes out of it, can find
 * the press behind them.
 */
#include "rules/user_gestures.h"

#include <algorithm>

namespace pellora {
namespace {

constexpr std::size_t kept_request_limit = 16;

}  // namespace

// A default ticket has no owner and spends nothing.
bool GestureTicket::take(GestureUse use) const { return owner_ && owner_->spend(press_, use); }

std::shared_ptr<UserGestures> UserGestures::create(Clock::duration press_lifetime) {
    // Built in a shared_ptr, which the shared_from_this calls in fresh_press and
    // fresh_press_in_window need.
    return std::shared_ptr<UserGestures>(new UserGestures(press_lifetime));
}

void UserGestures::note_press(Clock::time_point when, std::uintptr_t window) {
    std::lock_guard lock(mutex_);
    // Press numbers start at 1; 0 means no press yet, which latest_lives and spend both rely on.
    ++latest_press_;
    latest_press_time_ = when;
    latest_press_window_ = window;
    latest_reached_top_.reset();
    latest_woke_frame_ = false;
    latest_messaged_frame_ = false;
}

void UserGestures::note_press_reached(bool top_level) {
    // Reports that come before any press are ignored. value_or(true) lets only an unset or true
    // value be overwritten, so once a frame has claimed the press (false), the page cannot set it
    // back.
    std::lock_guard lock(mutex_);
    // A frame's report wins over the page's: a press that reached both (a key press bubbling up, say) is shared
    // with the frame.
    if (latest_press_ != 0 && latest_reached_top_.value_or(true)) latest_reached_top_ = top_level;
}

void UserGestures::note_frame_woken(bool by_message, Clock::time_point when) {
    std::lock_guard lock(mutex_);
    // A frame woken after the press has expired leaves the press's facts alone.
    if (!latest_lives(when)) return;
    latest_woke_frame_ = true;
    latest_messaged_frame_ = latest_messaged_frame_ || by_message;
}

bool UserGestures::latest_lives(Clock::time_point now) const {
    // A press stamped after now is not live, and the lifetime bound is exclusive.
    return latest_press_ != 0 && now >= latest_press_time_ && now - latest_press_time_ < press_lifetime_;
}

bool UserGestures::latest_usable(Clock::time_point now) const {
    // The press must have been reported as reaching the top-level page; a press that no one
    // reported is not usable.
    return latest_lives(now) && latest_reached_top_.value_or(false) && !latest_woke_frame_;
}

GestureTicket UserGestures::fresh_press(bool engine_says_user, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!engine_says_user || !latest_usable(now)) return {};
    return GestureTicket(shared_from_this(), latest_press_);
}

GestureTicket UserGestures::fresh_press_in_window(std::uintptr_t window, bool engine_says_user, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!engine_says_user || !latest_usable(now) || latest_press_window_ != window) return {};
    return GestureTicket(shared_from_this(), latest_press_);
}

bool UserGestures::press_went_to_a_frame(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Only a live press counts. Comparing the optional with false below is true only for a press a
    // frame reported, not for one that nobody reported.
    if (!latest_lives(now)) return false;
    // The focus leaving a frame is left out: it leaves whenever the user clicks the page after using a frame,
    // and the page's own navigation on that click must go on.
    return latest_reached_top_ == false || latest_messaged_frame_;
}

bool UserGestures::press_lives(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return latest_lives(now);
}

bool UserGestures::spend(std::uint64_t press, GestureUse use) {
    std::lock_guard lock(mutex_);
    auto& spent = spent_[static_cast<std::size_t>(use)];
    // spent holds the highest press spent on this use, so a press is spent once for each use, and
    // spending a later press voids older tickets too. Example: after press 5 is spent, tickets of
    // 4 and 5 fail and a ticket of 6 succeeds.
    if (press == 0 || press <= spent) return false;
    spent = press;
    return true;
}

void NavigationPresses::drop_expired(Clock::time_point now) {
    auto expired = [now, lifetime = gestures_->press_lifetime()](const Request& request) {
        // A request stamped after now is dropped together with the old ones.
        return now < request.asked || now - request.asked >= lifetime;
    };
    std::erase_if(requests_, expired);
    std::erase_if(downloads_, expired);
}

GestureTicket NavigationPresses::note_request(const std::string& url, bool engine_says_user, Clock::time_point now) {
    // Both calls lock the gestures' own mutex and release it before this object's mutex is taken,
    // so the two are never held together.
    GestureTicket ticket = gestures_->fresh_press(engine_says_user, now);
    // Marks a user request that got no ticket because its press went to a frame.
    const bool from_frame = engine_says_user && !ticket.has_press() && gestures_->press_went_to_a_frame(now);
    std::lock_guard lock(mutex_);
    drop_expired(now);
    requests_.push_back({url, ticket, from_frame, now});
    // Only the 16 newest requests are kept.
    if (requests_.size() > kept_request_limit) requests_.pop_front();
    return ticket;
}

void NavigationPresses::top_level_load_started(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    drop_expired(now);
    // A load that no request of this view asked for a moment ago (a reload, say) has no press.
    if (requests_.empty()) {
        // An empty request, whose ticket carries no press, stands for this load.
        top_level_load_ = Request{};
    } else {
        // The newest remembered request is taken to be the one this load carries out.
        top_level_load_ = requests_.back();
    }
}

GestureTicket NavigationPresses::top_level_load() const {
    std::lock_guard lock(mutex_);
    return top_level_load_ ? top_level_load_->ticket : GestureTicket{};
}

bool NavigationPresses::top_level_load_from_a_frame() const {
    std::lock_guard lock(mutex_);
    return top_level_load_ && top_level_load_->from_frame;
}

void NavigationPresses::top_level_load_became_download(const std::string& url, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    drop_expired(now);
    // A load without a press records no download.
    if (!top_level_load_ || !top_level_load_->ticket.has_press()) return;
    downloads_.push_back({url, top_level_load_->ticket, false, now});
    if (downloads_.size() > kept_request_limit) downloads_.pop_front();
}

void NavigationPresses::top_level_load_ended() {
    std::lock_guard lock(mutex_);
    top_level_load_.reset();
}

GestureTicket NavigationPresses::download_press(const std::string& url, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    drop_expired(now);
    // Downloads are searched first, then requests, newest first within each list; the match is
    // removed, so one remembered entry yields its ticket only once.
    for (auto* list : {&downloads_, &requests_}) {
        auto found = std::find_if(list->rbegin(), list->rend(), [&](const Request& entry) { return entry.url == url; });
        if (found == list->rend()) continue;
        GestureTicket ticket = found->ticket;
        // std::next(found).base() is the forward iterator to the same element.
        list->erase(std::next(found).base());
        return ticket;
    }
    return {};
}

}  // namespace pellora
