/*
 * Turns a key chord into the text form of a shortcut trigger: keysym_name maps the chord's key
 * name to a keysym name, and portal_trigger_text puts the set modifiers before it in a fixed
 * order.
 */
#include "platform/portal_trigger.h"

#include <map>

namespace pellora {
namespace {

// For a single character, capitals become lowercase ('Q' gives "q"), lowercase letters and digits
// stay, and listed punctuation takes its keysym name; any other character, and any longer name
// found by neither rule, gives an empty text.
std::string keysym_name(const std::string& key) {
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return key;
        static const std::map<char, const char*> punctuation = {
            {'!', "exclam"},       {'"', "quotedbl"},    {'#', "numbersign"},  {'$', "dollar"},
            {'%', "percent"},      {'&', "ampersand"},   {'\'', "apostrophe"}, {'(', "parenleft"},
            {')', "parenright"},   {'*', "asterisk"},    {'+', "plus"},        {',', "comma"},
            {'-', "minus"},        {'.', "period"},      {'/', "slash"},       {':', "colon"},
            {';', "semicolon"},    {'<', "less"},        {'=', "equal"},       {'>', "greater"},
            {'?', "question"},     {'@', "at"},          {'[', "bracketleft"}, {'\\', "backslash"},
            {']', "bracketright"}, {'^', "asciicircum"}, {'_', "underscore"},  {'`', "grave"},
            {'{', "braceleft"},    {'|', "bar"},         {'}', "braceright"},  {'~', "asciitilde"}};
        auto found = punctuation.find(c);
        return found == punctuation.end() ? std::string() : found->second;
    }
    // F followed only by digits passes unchanged, so "F12" stays "F12", while "Fx" falls through
    // to the table and, not being there, gives empty.
    if (key.size() >= 2 && key[0] == 'F' && key.find_first_not_of("0123456789", 1) == std::string::npos) return key;
    static const std::map<std::string, const char*> named = {
        {"Space", "space"},       {"Enter", "Return"},        {"Tab", "Tab"},
        {"Escape", "Escape"},     {"Backspace", "BackSpace"}, {"Delete", "Delete"},
        {"Insert", "Insert"},     {"Home", "Home"},           {"End", "End"},
        {"PageUp", "Page_Up"},    {"PageDown", "Page_Down"},  {"ArrowUp", "Up"},
        {"ArrowDown", "Down"},    {"ArrowLeft", "Left"},      {"ArrowRight", "Right"},
        {"PrintScreen", "Print"}, {"Pause", "Pause"}};
    auto found = named.find(key);
    return found == named.end() ? std::string() : found->second;
}

}  // namespace

std::string portal_trigger_text(const KeyChord& chord) {
    const std::string key = keysym_name(chord.key);
    // A key without a name empties the whole trigger, whatever modifiers are set.
    if (key.empty()) return {};
    std::string text;
    // The order is fixed, not taken from the bits: Control and Shift with "PageUp" give
    // "CTRL+SHIFT+Page_Up".
    if (chord.modifiers & ChordControl) text += "CTRL+";
    if (chord.modifiers & ChordAlt) text += "ALT+";
    if (chord.modifiers & ChordShift) text += "SHIFT+";
    if (chord.modifiers & ChordSuper) text += "LOGO+";
    return text + key;
}

}  // namespace pellora
