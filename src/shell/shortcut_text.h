#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/key_chord.h"
#include "platform/result.h"

// The text form of the global shortcut: a side mouse button ("Mouse4", "Mouse5") or a key chord such as
// "Ctrl+Alt+A". Pure functions, safe from any thread.
namespace pellora {

enum class ShortcutKind { Mouse4, Mouse5, Keyboard };

// Removes Unicode white space from both ends.
std::string trim_shortcut_text(std::string_view text);

// mouse4 / mouse5 in any letter case, blanks around allowed; anything else is a key chord.
ShortcutKind classify_shortcut(std::string_view text);

// The trimmed, non-empty tokens between "+" signs.
std::vector<std::string> split_shortcut_tokens(std::string_view text);

// cmd, alt, ctrl, meta, super, shift, control, command, commandorcontrol (ASCII letter case ignored).
bool is_shortcut_modifier(std::string_view token);

// A side button, or at least two tokens whose last is no modifier and of which an earlier one is a modifier.
bool is_valid_shortcut(std::string_view text);

// Parses a chord; every token is a modifier word or a key name (letter case ignored); exactly one key and at
// least one modifier. CommandOrControl, Cmd and Command mean Ctrl and Super as on this system: Ctrl for
// CommandOrControl, Super for Cmd, Command, Meta and Super.
Result<KeyChord> parse_key_chord(std::string_view text);

}  // namespace pellora
