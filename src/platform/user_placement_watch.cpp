#include "platform/user_placement_watch.h"

namespace pellora {
namespace {

bool carries_out(const ScreenRect& now, const WindowRequest& request) {
    const bool placed = !request.place || (now.x == request.place->x && now.y == request.place->y);
    const bool sized = !request.size || (now.width == request.size->width && now.height == request.size->height);
    return placed && sized;
}

bool only_asked_parts_differ(const ScreenRect& before, const ScreenRect& now, const WindowRequest& request) {
    const bool place_kept = now.x == before.x && now.y == before.y;
    const bool size_kept = now.width == before.width && now.height == before.height;
    return (place_kept || request.place) && (size_kept || request.size);
}

}  // namespace

void UserPlacementWatch::mapped(const ScreenRect& now, bool placement_follows) {
    // Whatever was asked while the window was hidden, the window manager decided where it appears.
    settled_ = now;
    asked_.reset();
    changed_ = false;
    stage_ = placement_follows ? Stage::Appearing : Stage::Shown;
}

void UserPlacementWatch::unmapped() { stage_ = Stage::Hidden; }

void UserPlacementWatch::configured(const ScreenRect& now) {
    switch (stage_) {
        case Stage::Hidden:
        case Stage::Appearing:
            settled_ = now;
            if (stage_ == Stage::Appearing) stage_ = Stage::Shown;
            return;
        case Stage::Shown:
            // Window managers repeat a configure that changes nothing; only a change counts.
            if (now == settled_) return;
            if (!asked_) {
                changed_ = true;
                return;
            }
            if (carries_out(now, *asked_)) {
                settled_ = now;
                asked_.reset();
                return;
            }
            // Where the window manager answers the program otherwise than asked (it keeps windows on screen), only
            // the parts asked for differ; a change of any other part is someone else's.
            if (!only_asked_parts_differ(settled_, now, *asked_)) changed_ = true;
            return;
    }
}

void UserPlacementWatch::program_asks(const WindowRequest& request, const std::optional<ScreenRect>& now) {
    if (stage_ == Stage::Shown && now && carries_out(*now, request)) return;
    // A size asked after a place (or the other way round) keeps the earlier part.
    WindowRequest merged = asked_.value_or(WindowRequest{});
    if (request.place) merged.place = request.place;
    if (request.size) merged.size = request.size;
    asked_ = merged;
}

void UserPlacementWatch::user_gesture() {
    asked_.reset();
    changed_ = true;
    if (stage_ == Stage::Appearing) stage_ = Stage::Shown;
}

bool UserPlacementWatch::rested(const ScreenRect& now) {
    if (stage_ == Stage::Hidden) return false;
    const bool users = stage_ == Stage::Shown && changed_ && settled_ != now;
    // A request the window manager ignored or carried out otherwise ends here too.
    stage_ = Stage::Shown;
    settled_ = now;
    asked_.reset();
    changed_ = false;
    return users;
}

}  // namespace pellora
