#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace pellora {

// Which keys of the keyboard are down, from the key events the program sees. A key that goes down while it is
// already down is the keyboard's auto-repeat of a held key, not a new press: holding a key is one press however
// long it is held. Not thread-safe: one thread sees the events.
class HeldKeys {
public:
    // A key went down at `time` (the event's own time). True when it was up before: a press. The same event seen
    // again (an input method hands a key it does not want back to the program) is still that press.
    bool key_down(std::uint32_t keycode, std::uint32_t time);
    void key_up(std::uint32_t keycode);
    // Whether a key-down event of `keycode` at `time` is the one that put the key down, not a repeat.
    bool is_press(std::uint32_t keycode, std::uint32_t time) const;
    // Forgets the keys that `still_down` says are up: their release went to another program.
    void keep_only(const std::function<bool(std::uint32_t keycode)>& still_down);

private:
    std::map<std::uint32_t, std::uint32_t> down_;  // keycode → time of the event that put it down
};

}  // namespace pellora
