/*
 * Numbers the user's presses in increasing order and hands out tickets holding a press number and
 * the shared owner; spend keeps, per use, the highest press spent, so each press buys each use
 * once. Navigation tickets are kept by address, at most 32, the oldest dropped first.
 */
#include "platform/user_gestures.h"

namespace pellora {
namespace {

constexpr std::size_t remembered_limit = 32;

}  // namespace

bool GestureTicket::take(GestureUse use) const { return owner_ && owner_->spend(press_, use); }

std::shared_ptr<UserGestures> UserGestures::create() { return std::shared_ptr<UserGestures>(new UserGestures()); }

void UserGestures::note_press(Clock::time_point when) {
    std::lock_guard lock(mutex_);
    ++latest_press_;
    latest_press_time_ = when;
}

GestureTicket UserGestures::ticket_for(bool engine_says_user) {
    std::lock_guard lock(mutex_);
    if (!engine_says_user || latest_press_ == 0) return {};
    return GestureTicket(shared_from_this(), latest_press_);
}

GestureTicket UserGestures::recent_press(Clock::time_point now, Clock::duration window) {
    std::lock_guard lock(mutex_);
    // The window is exclusive: a press at 10 s with a 2 s window gives a ticket at 11.5 s but none
    // at 12 s.
    if (latest_press_ == 0 || now - latest_press_time_ >= window || now < latest_press_time_) return {};
    return GestureTicket(shared_from_this(), latest_press_);
}

void UserGestures::remember(const std::string& url, const GestureTicket& ticket) {
    if (!ticket.has_press()) return;
    std::lock_guard lock(mutex_);
    remembered_.emplace_back(url, ticket.press_);
    if (remembered_.size() > remembered_limit) remembered_.pop_front();
}

GestureTicket UserGestures::remembered(const std::string& url) {
    std::lock_guard lock(mutex_);
    for (auto entry = remembered_.rbegin(); entry != remembered_.rend(); ++entry)
        if (entry->first == url) return GestureTicket(shared_from_this(), entry->second);
    return {};
}

bool UserGestures::spend(std::uint64_t press, GestureUse use) {
    std::lock_guard lock(mutex_);
    auto& spent = spent_[static_cast<std::size_t>(use)];
    // Press 0 is no press; after press 5 is spent on Print, 5 and 4 are refused and 6 succeeds.
    if (press == 0 || press <= spent) return false;
    spent = press;
    return true;
}

}  // namespace pellora
