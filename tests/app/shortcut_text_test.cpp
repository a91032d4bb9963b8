/*
 * Checks the shortcut text helpers. classify_shortcut tells mouse side buttons from keyboard text,
 * and split_shortcut_tokens breaks text on '+'. is_shortcut_modifier and is_valid_shortcut judge
 * the words and their order. parse_key_chord turns text into modifier bits and one named key, or
 * returns a Chinese message naming what is wrong. The cases fix the accepted spellings, so any
 * change to a word list shows up here.
 */
#include "shell/shortcut_text.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// Trimming covers Unicode blanks as well: an ideographic space or no-break space around mouse4
// still gives Mouse4. An inner space, an empty text, or Mouse6 falls back to Keyboard.
TEST(ShortcutText, ClassifiesSideButtonsInAnyCaseWithBlanksAround) {
    const std::pair<const char*, ShortcutKind> cases[] = {
        {"Mouse4", ShortcutKind::Mouse4},     {"mouse5", ShortcutKind::Mouse5},
        {"  MOUSE5\t", ShortcutKind::Mouse5}, {"\u3000mouse4\u00a0", ShortcutKind::Mouse4},
        {"Mouse 5", ShortcutKind::Keyboard},  {"", ShortcutKind::Keyboard},
        {"Mouse6", ShortcutKind::Keyboard},   {"Ctrl+A", ShortcutKind::Keyboard},
    };
    for (auto [text, kind] : cases) EXPECT_EQ(classify_shortcut(text), kind) << text;
}

TEST(ShortcutText, SplitsTrimmedNonEmptyTokens) {
    // Tokens are trimmed and empty ones are dropped, so "Ctrl++A" gives two tokens and "+" gives
    // none.
    EXPECT_EQ(split_shortcut_tokens(" Ctrl + Alt +A "), (std::vector<std::string>{"Ctrl", "Alt", "A"}));
    EXPECT_EQ(split_shortcut_tokens("Ctrl++A"), (std::vector<std::string>{"Ctrl", "A"}));
    EXPECT_EQ(split_shortcut_tokens("+"), std::vector<std::string>{});
    EXPECT_EQ(split_shortcut_tokens(""), std::vector<std::string>{});
}

TEST(ShortcutText, KnowsTheModifierWords) {
    // Matching ignores case, and "option", "win" and "ctl" are not modifiers.
    for (const char* word : {"cmd", "ALT", "Ctrl", "meta", "Super", "shift", "Control", "command", "CommandOrControl"})
        EXPECT_TRUE(is_shortcut_modifier(word)) << word;
    for (const char* word : {"option", "win", "ctl", "", "A"}) EXPECT_FALSE(is_shortcut_modifier(word)) << word;
}

TEST(ShortcutText, ValidityNeedsAModifierBeforeAFinalKey) {
    // Validity needs a modifier before a final token that is not a modifier. A+Ctrl+B passes here,
    // though parse_key_chord refuses it for having two keys. Shift+Ctrl fails because it ends on a
    // modifier.
    const std::pair<const char*, bool> cases[] = {
        {"Ctrl+A", true},      {"A+Ctrl+B", true}, {"Ctrl++A", true}, {"CommandOrControl+Space", true},
        {" mouse5 ", true},    {"Mouse4", true},   {"A+B", false},    {"Ctrl+Shift", false},
        {"Shift+Ctrl", false}, {"Ctrl", false},    {"A", false},      {"Mouse 5", false},
        {"", false},
    };
    for (auto [text, valid] : cases) EXPECT_EQ(is_valid_shortcut(text), valid) << text;
}

TEST(ShortcutText, ParsesChordsIntoModifiersAndOneKey) {
    struct Case {
        const char* text;
        unsigned modifiers;
        const char* key;
    };
    // Keys are normalised: letters are upper-cased and "up" becomes ArrowUp. Meta sets the Super
    // bit and CommandOrControl sets the Control bit.
    const Case cases[] = {
        {"Ctrl+Alt+A", ChordControl | ChordAlt, "A"},
        {"ctrl+alt+p", ChordControl | ChordAlt, "P"},
        {"Shift+F5", ChordShift, "F5"},
        {"Ctrl+Space", ChordControl, "Space"},
        {"CommandOrControl+Space", ChordControl, "Space"},
        {"Super+ArrowUp", ChordSuper, "ArrowUp"},
        {"Meta+up", ChordSuper, "ArrowUp"},
        {"Ctrl+Shift+/", ChordControl | ChordShift, "/"},
        {"Alt+Enter", ChordAlt, "Enter"},
        {"Ctrl+F24", ChordControl, "F24"},
        {"Ctrl+9", ChordControl, "9"},
    };
    for (const auto& c : cases) {
        auto chord = parse_key_chord(c.text);
        ASSERT_TRUE(chord.ok()) << c.text << ": " << chord.error();
        EXPECT_EQ(chord.value(), (KeyChord{c.modifiers, c.key})) << c.text;
    }
}

// Function keys stop at F24. Each message quotes either the bad key or the whole text.
TEST(ShortcutText, RefusesChordsItCannotName) {
    const std::pair<const char*, const char*> cases[] = {
        {"Ctrl+Foo", "无法识别的快捷键按键：Foo"},
        {"Ctrl+F25", "无法识别的快捷键按键：F25"},
        {"A+Ctrl+B", "快捷键只能包含一个按键：A+Ctrl+B"},
        {"Ctrl+Shift", "快捷键缺少按键：Ctrl+Shift"},
        {"A", "快捷键缺少修饰键：A"},
    };
    for (auto [text, message] : cases) {
        auto chord = parse_key_chord(text);
        ASSERT_FALSE(chord.ok()) << text;
        EXPECT_EQ(chord.error(), message);
    }
}

}  // namespace
}  // namespace pellora
