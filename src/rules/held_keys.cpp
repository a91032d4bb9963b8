/*
 * Tracks held keys in one map from keycode to the time of the event that put each key down.
 */
#include "rules/held_keys.h"

namespace pellora {

bool HeldKeys::key_down(std::uint32_t keycode, std::uint32_t time) {
    // try_emplace keeps the first time. Example: key 38 down at 100 is a press; down again at 130
    // is a repeat and returns false; the event of 100 seen again still returns true.
    auto [found, fresh] = down_.try_emplace(keycode, time);
    return fresh || found->second == time;
}

void HeldKeys::key_up(std::uint32_t keycode) { down_.erase(keycode); }

bool HeldKeys::is_press(std::uint32_t keycode, std::uint32_t time) const {
    auto found = down_.find(keycode);
    return found != down_.end() && found->second == time;
}

void HeldKeys::keep_only(const std::function<bool(std::uint32_t keycode)>& still_down) {
    std::erase_if(down_, [&](const auto& entry) { return !still_down(entry.first); });
}

}  // namespace pellora
