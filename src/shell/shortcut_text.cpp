/*
 * Turns the global shortcut's text into a side-button kind or a parsed key chord. Text is split on
 * "+" into trimmed tokens. Each token is tried first as a modifier word, which sets a bit, and
 * otherwise as a key name brought to one canonical spelling. is_valid_shortcut checks only the
 * shape and order of the tokens, so a text can pass it and still fail parse_key_chord, which also
 * needs every token known, one key and a modifier.
 */
#include "shell/shortcut_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/ascii_text.h"
#include "platform/utf8_text.h"

namespace pellora {
namespace {

// Matching is on the ASCII-lowercased word: commandorcontrol gives the Ctrl bit, while cmd,
// command and meta give Super, so "Cmd+A" sets ChordSuper.
std::optional<unsigned> modifier_bit(std::string_view token) {
    const std::string word = ascii_lowercase(token);
    if (word == "ctrl" || word == "control" || word == "commandorcontrol") return ChordControl;
    if (word == "alt") return ChordAlt;
    if (word == "shift") return ChordShift;
    if (word == "super" || word == "meta" || word == "cmd" || word == "command") return ChordSuper;
    return std::nullopt;
}

std::optional<std::string> canonical_key(std::string_view token) {
    // A lowercase letter is raised, so "a" gives "A". Other printable ASCII except space stays as
    // it is ("1", "/"). A control byte, a space or a non-ASCII byte is no key.
    if (token.size() == 1) {
        char c = token[0];
        if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
        if (c > 0x20 && c < 0x7F) return std::string(1, c);
        return std::nullopt;
    }
    const std::string word = ascii_lowercase(token);
    // Function keys are "f" plus one or two digits from 1 to 24 with no leading zero: "f12" gives
    // "F12", while "f0", "f01" and "f25" fail.
    if (word.size() >= 2 && word.size() <= 3 && word[0] == 'f' &&
        std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int number = std::stoi(word.substr(1));
        if (number >= 1 && number <= 24 && word[1] != '0') return "F" + std::to_string(number);
        return std::nullopt;
    }
    // Aliases share one canonical name, so "return" gives "Enter", and "minus" gives "-", the same
    // as the one-character form.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> names = {{
        {"space", "Space"},
        {"enter", "Enter"},
        {"return", "Enter"},
        {"tab", "Tab"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"backspace", "Backspace"},
        {"delete", "Delete"},
        {"del", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "PageUp"},
        {"pagedown", "PageDown"},
        {"arrowup", "ArrowUp"},
        {"up", "ArrowUp"},
        {"arrowdown", "ArrowDown"},
        {"down", "ArrowDown"},
        {"arrowleft", "ArrowLeft"},
        {"left", "ArrowLeft"},
        {"arrowright", "ArrowRight"},
        {"right", "ArrowRight"},
        {"printscreen", "PrintScreen"},
        {"pause", "Pause"},
        {"minus", "-"},
        {"equal", "="},
        {"comma", ","},
    }};
    for (const auto& [name, canonical] : names)
        if (word == name) return std::string(canonical);
    return std::nullopt;
}

}  // namespace

std::string trim_shortcut_text(std::string_view text) { return std::string(trim_white_space(text)); }

ShortcutKind classify_shortcut(std::string_view text) {
    const std::string word = ascii_lowercase(trim_shortcut_text(text));
    if (word == "mouse4") return ShortcutKind::Mouse4;
    if (word == "mouse5") return ShortcutKind::Mouse5;
    return ShortcutKind::Keyboard;
}

std::vector<std::string> split_shortcut_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // Empty pieces are dropped rather than taken as a plus key, so "Ctrl++" yields only "Ctrl",
    // and a trailing "+" adds nothing.
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        std::size_t stop = plus == std::string_view::npos ? text.size() : plus;
        std::string token = trim_shortcut_text(text.substr(start, stop - start));
        if (!token.empty()) tokens.push_back(std::move(token));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return tokens;
}

bool is_shortcut_modifier(std::string_view token) {
    const std::string word = ascii_lowercase(token);
    static constexpr std::array<std::string_view, 9> words = {
        "cmd", "alt", "ctrl", "meta", "super", "shift", "control", "command", "commandorcontrol"};
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_valid_shortcut(std::string_view text) {
    // "Ctrl+A" passes, "A+Ctrl" fails because its last token is a modifier, and "A+B" fails
    // because no modifier comes before the end. Key names are not checked here.
    if (classify_shortcut(text) != ShortcutKind::Keyboard) return true;
    const auto tokens = split_shortcut_tokens(text);
    if (tokens.size() < 2) return false;
    if (is_shortcut_modifier(tokens.back())) return false;
    return std::any_of(tokens.begin(), tokens.end() - 1, [](const std::string& t) { return is_shortcut_modifier(t); });
}

Result<KeyChord> parse_key_chord(std::string_view text) {
    KeyChord chord;
    bool have_key = false;
    // Modifiers may repeat and stand anywhere; their bits are ORed. So "Shift+A+Ctrl" gives
    // Ctrl|Shift with the key "A". An unknown token fails before the second-key check.
    for (const std::string& token : split_shortcut_tokens(text)) {
        if (auto bit = modifier_bit(token)) {
            chord.modifiers |= *bit;
            continue;
        }
        auto key = canonical_key(token);
        if (!key) return Error{"无法识别的快捷键按键：" + token};
        if (have_key) return Error{"快捷键只能包含一个按键：" + std::string(text)};
        chord.key = std::move(*key);
        have_key = true;
    }
    // Empty text, or text made of modifiers only, reports the missing key before the missing
    // modifier.
    if (!have_key) return Error{"快捷键缺少按键：" + std::string(text)};
    if (chord.modifiers == 0) return Error{"快捷键缺少修饰键：" + std::string(text)};
    return chord;
}

}  // namespace pellora
