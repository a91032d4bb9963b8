/*
 * Provides desktop-wide key chords and side mouse buttons on X11 through passive grabs on the root
 * window. register_chord turns a chord's key name into a keycode and its modifiers into an X mask,
 * then grabs that pair once for each of four lock-state masks. It remembers each pair in grabs_ so
 * that unregister_chords and the destructor can release them. A GDK event filter installed for all
 * windows sees the grabbed root events, calls the chord or mouse handler, and swallows the event.
 * On a non-X11 display nothing is installed, and the grabbing calls report an error.
 */
#include "platform/gtk/x11_global_shortcut.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
// Xlib names its own status type with a macro that would hide ours.
#undef Status

#include <array>
#include <map>
#include <string>

namespace pellora {
namespace {

constexpr const char* needs_x11_text = "全局快捷键需要 X11 桌面";

// Presses are compared against only these four modifier bits, so lock bits such as CapsLock or
// NumLock in the event state are ignored.
constexpr unsigned chord_modifier_mask = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

// A single letter maps to its lowercase keysym: 'C' gives XK_a + 2, which is XK_c. "F1" through
// "F9" and longer forms take the number after F, so "F12" gives XK_F1 + 11. Named keys come from
// the table, and anything else, including an empty name, gives NoSymbol.
KeySym keysym_for(const std::string& key) {
    if (key.size() == 1) {
        char c = key[0];
        if (c >= 'A' && c <= 'Z') return XK_a + (c - 'A');
        // Printable ASCII keysyms equal their character codes.
        return static_cast<unsigned char>(c);
    }
    if (key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') return XK_F1 + std::stoi(key.substr(1)) - 1;
    static const std::map<std::string, KeySym> named = {
        {"Space", XK_space},         {"Enter", XK_Return},        {"Tab", XK_Tab},
        {"Escape", XK_Escape},       {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},
        {"Insert", XK_Insert},       {"Home", XK_Home},           {"End", XK_End},
        {"PageUp", XK_Page_Up},      {"PageDown", XK_Page_Down},  {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},      {"ArrowLeft", XK_Left},      {"ArrowRight", XK_Right},
        {"PrintScreen", XK_Print},   {"Pause", XK_Pause}};
    auto found = named.find(key);
    return found == named.end() ? NoSymbol : found->second;
}

// Maps each chord flag to its X modifier bit; for example, Control with Alt gives ControlMask |
// Mod1Mask.
unsigned x_modifiers(unsigned chord_modifiers) {
    unsigned mask = 0;
    if (chord_modifiers & ChordControl) mask |= ControlMask;
    if (chord_modifiers & ChordAlt) mask |= Mod1Mask;
    if (chord_modifiers & ChordShift) mask |= ShiftMask;
    if (chord_modifiers & ChordSuper) mask |= Mod4Mask;
    return mask;
}

// Finds the modifier row that holds the NumLock keycode. Row i / max_keypermod is modifier index
// r, and the mask is 1 << r. For example, with 2 keys per modifier, NumLock at slot 9 is in row 4,
// which gives 1 << 4. When NumLock has no keycode, or no row holds it, Mod2Mask is assumed.
unsigned num_lock_mask(Display* display) {
    unsigned mask = Mod2Mask;
    KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
        for (int i = 0; num_lock != 0 && i < 8 * map->max_keypermod; ++i)
            if (map->modifiermap[i] == num_lock) mask = 1u << (i / map->max_keypermod);
        XFreeModifiermap(map);
    }
    return mask;
}

// Modifiers appear in a fixed order before the key, for example "Ctrl+Shift+K".
std::string chord_text(const KeyChord& chord) {
    std::string text;
    if (chord.modifiers & ChordControl) text += "Ctrl+";
    if (chord.modifiers & ChordAlt) text += "Alt+";
    if (chord.modifiers & ChordShift) text += "Shift+";
    if (chord.modifiers & ChordSuper) text += "Super+";
    return text + chord.key;
}

}  // namespace

X11GlobalShortcut::X11GlobalShortcut(GdkDisplay* display) : display_(display) {
    // On a display that is not X11, the object stays inert; is_x11_ gates every later call.
    is_x11_ = display_ != nullptr && GDK_IS_X11_DISPLAY(display_);
    if (!is_x11_) return;
    // A held chord then repeats as presses without releases, which the press guard folds into one.
    XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display_), True, nullptr);
    // A null window makes the filter see the events of every window, including the root events
    // that the grabs deliver.
    gdk_window_add_filter(nullptr, &X11GlobalShortcut::filter, this);
}

X11GlobalShortcut::~X11GlobalShortcut() {
    if (!is_x11_) return;
    gdk_window_remove_filter(nullptr, &X11GlobalShortcut::filter, this);
    (void)unregister_chords();
    (void)set_mouse_button(0);
}

void X11GlobalShortcut::set_handlers(std::function<void(ShortcutState)> on_chord,
                                     std::function<void()> on_mouse_button) {
    on_chord_ = std::move(on_chord);
    on_mouse_button_ = std::move(on_mouse_button);
}

// The four masks are 0, CapsLock, NumLock, and both. NumLock's bit is looked up again on each
// call.
std::vector<unsigned> X11GlobalShortcut::lock_variants() const {
    unsigned num_lock = num_lock_mask(GDK_DISPLAY_XDISPLAY(display_));
    return {0, LockMask, num_lock, num_lock | LockMask};
}

Status X11GlobalShortcut::register_chord(const KeyChord& chord) {
    if (!is_x11_) return Error{needs_x11_text};
    Display* x = GDK_DISPLAY_XDISPLAY(display_);
    KeySym symbol = keysym_for(chord.key);
    // A keysym absent from the current keymap yields keycode 0, which is reported as a key the
    // keyboard lacks.
    int keycode = symbol == NoSymbol ? 0 : XKeysymToKeycode(x, symbol);
    if (keycode == 0) return Error{"键盘上没有此按键：" + chord.key};
    const unsigned modifiers = x_modifiers(chord.modifiers);
    const Window root = DefaultRootWindow(x);
    // X reports grab errors asynchronously; popping the trap waits for them and returns nonzero if
    // any of the four grabs failed.
    gdk_x11_display_error_trap_push(display_);
    for (unsigned variant : lock_variants()) XGrabKey(x, keycode, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    if (gdk_x11_display_error_trap_pop(display_) != 0) {
        gdk_x11_display_error_trap_push(display_);
        // Releases all four variants, since some of them may have been taken before the failure.
        for (unsigned variant : lock_variants()) XUngrabKey(x, keycode, modifiers | variant, root);
        gdk_x11_display_error_trap_pop_ignored(display_);
        return Error{"快捷键已被其他程序占用：" + chord_text(chord)};
    }
    // Chords accumulate; a chord grabbed twice is recorded twice.
    grabs_.push_back({keycode, modifiers});
    return {};
}

Status X11GlobalShortcut::unregister_chords() {
    // Without X11, success is returned only when there is nothing recorded to release.
    if (!is_x11_) return grabs_.empty() ? Status{} : Status{Error{needs_x11_text}};
    Display* x = GDK_DISPLAY_XDISPLAY(display_);
    gdk_x11_display_error_trap_push(display_);
    for (const Grab& grab : grabs_)
        for (unsigned variant : lock_variants())
            XUngrabKey(x, grab.keycode, grab.modifiers | variant, DefaultRootWindow(x));
    grabs_.clear();
    // grabs_ is cleared even when an ungrab fails, so a failure is reported once and not retried.
    if (gdk_x11_display_error_trap_pop(display_) != 0) return Error{"无法注销全局快捷键"};
    return {};
}

Status X11GlobalShortcut::set_mouse_button(std::uint8_t button) {
    // Asking for the current button again changes nothing.
    if (button == mouse_button_.load()) return {};
    if (!is_x11_) {
        if (button == 0) return {};
        return Error{needs_x11_text};
    }
    Display* x = GDK_DISPLAY_XDISPLAY(display_);
    const Window root = DefaultRootWindow(x);
    // The first side button is X button 8, the second X button 9.
    const unsigned new_x_button = button == 4 ? 8 : button == 5 ? 9 : 0;
    // The new button is grabbed before the old one is released. If the grab fails, the earlier
    // button stays both grabbed and stored.
    if (new_x_button != 0) {
        gdk_x11_display_error_trap_push(display_);
        XGrabButton(x, new_x_button, AnyModifier, root, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                    GrabModeAsync, None, None);
        if (gdk_x11_display_error_trap_pop(display_) != 0)
            return Error{"鼠标侧键已被其他程序占用：Mouse" + std::to_string(button)};
    }
    // Exchanging the value publishes the new button to mouse_button() and to on_event, and returns
    // the one whose grab must now be released.
    const std::uint8_t previous = mouse_button_.exchange(button);
    if (const unsigned old_x_button = previous == 4 ? 8 : previous == 5 ? 9 : 0; old_x_button != 0) {
        gdk_x11_display_error_trap_push(display_);
        XUngrabButton(x, old_x_button, AnyModifier, root);
        gdk_x11_display_error_trap_pop_ignored(display_);
    }
    return {};
}

GdkFilterReturn X11GlobalShortcut::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    return static_cast<X11GlobalShortcut*>(self)->on_event(xevent);
}

// Only events whose window is the root are considered; the grabs deliver there, while GDK's own
// windows receive ordinary input.
GdkFilterReturn X11GlobalShortcut::on_event(void* native) {
    auto* event = static_cast<XEvent*>(native);
    Display* x = GDK_DISPLAY_XDISPLAY(display_);
    const Window root = DefaultRootWindow(x);
    if ((event->type == KeyPress || event->type == KeyRelease) && event->xkey.window == root) {
        for (const Grab& grab : grabs_) {
            if (static_cast<int>(event->xkey.keycode) != grab.keycode) continue;
            // A release is matched by keycode alone, so it still counts when the modifiers were
            // let go before the key.
            if (event->type == KeyPress && (event->xkey.state & chord_modifier_mask) != grab.modifiers) continue;
            if (on_chord_) on_chord_(event->type == KeyPress ? ShortcutState::Pressed : ShortcutState::Released);
            // Removing the event keeps GDK from handling a key that only the shortcut wanted.
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }
    if ((event->type == ButtonPress || event->type == ButtonRelease) && event->xbutton.window == root) {
        const std::uint8_t chosen = mouse_button_.load();
        const unsigned x_button = chosen == 4 ? 8 : chosen == 5 ? 9 : 0;
        if (x_button == 0 || event->xbutton.button != x_button) return GDK_FILTER_CONTINUE;
        // The press toggles; the release belongs to it and is swallowed as well.
        if (event->type == ButtonPress && on_mouse_button_) on_mouse_button_();
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace pellora
