#pragma once

#include <string>

namespace pellora {

// Modifier bits of a key chord.
enum ChordModifier : unsigned { ChordControl = 1, ChordAlt = 2, ChordShift = 4, ChordSuper = 8 };

// A parsed key chord: its modifiers and one key, named canonically: "A".."Z", "0".."9", "F1".."F24", one
// printable ASCII character, or one of Space, Enter, Tab, Escape, Backspace, Delete, Insert, Home, End,
// PageUp, PageDown, ArrowUp, ArrowDown, ArrowLeft, ArrowRight, PrintScreen, Pause.
struct KeyChord {
    unsigned modifiers = 0;
    std::string key;

    bool operator==(const KeyChord&) const = default;
};

}  // namespace pellora
