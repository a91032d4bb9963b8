#include "platform/gtk/gtk_user_input.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <set>

#include "rules/held_keys.h"
#include "rules/user_gestures.h"

namespace pellora {
namespace {

using Clock = std::chrono::steady_clock;

HeldKeys held_keys;
std::set<guint> held_buttons;
std::optional<Clock::time_point> latest_press;  // a fresh key or a button, anywhere in the program
// When the program last took the primary selection, and when a site view last changed its selection with no
// press in it. The engine does not say which view wrote the selection; the two coming within half a second of
// each other does.
std::optional<Clock::time_point> primary_taken_at;
std::optional<Clock::time_point> unpressed_selection_at;
constexpr Clock::duration close_together = std::chrono::milliseconds(500);

bool within(const std::optional<Clock::time_point>& moment, Clock::time_point now) {
    return moment && now >= *moment && now - *moment < close_together;
}

bool watching = false;

// Keys released while another program had the keyboard are up now; X says which are down.
void forget_released_keys() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    char keys[32] = {};
    XQueryKeymap(gdk_x11_display_get_xdisplay(display), keys);
    held_keys.keep_only([&](std::uint32_t keycode) {
        return keycode < 256 && (static_cast<unsigned char>(keys[keycode / 8]) & (1u << (keycode % 8))) != 0;
    });
}

// Whether the user is pressing in the program: a button held, or a press as young as a press lives for a page.
// The engine does not say which view wrote the selection, so the views' own lifetimes cannot apply; the
// program's default one does.
bool user_pressing_now() {
    return !held_buttons.empty() ||
           (latest_press && Clock::now() - *latest_press < UserGestures::default_press_lifetime);
}

bool program_owns_primary() {
    // GDK knows only the program's own windows; another program's owner reads as none.
    return gdk_selection_owner_get_for_display(gdk_display_get_default(), GDK_SELECTION_PRIMARY) != nullptr;
}

void give_up_primary() {
    if (!program_owns_primary()) return;
    std::cerr << "已拒绝网页在没有用户操作时占用主选区" << std::endl;
    gtk_clipboard_clear(gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_PRIMARY));
}

// The engine writes a page's selection to the primary selection whenever it changes; the program keeps it only
// while the user is pressing in one of its windows, and not when a view without a press just changed its own.
void on_primary_owner_change(GtkClipboard*, GdkEvent*, gpointer) {
    if (!program_owns_primary()) return;
    const Clock::time_point now = Clock::now();
    if (!user_pressing_now() || within(unpressed_selection_at, now)) return give_up_primary();
    primary_taken_at = now;
}

// Sees each event before any widget does, whichever window has the keyboard or the pointer.
void watch_event(GdkEvent* event, gpointer) {
    switch (event->type) {
        case GDK_KEY_PRESS:
            if (held_keys.key_down(event->key.hardware_keycode, event->key.time) && !event->key.is_modifier)
                latest_press = Clock::now();
            break;
        case GDK_KEY_RELEASE: held_keys.key_up(event->key.hardware_keycode); break;
        case GDK_BUTTON_PRESS:
            held_buttons.insert(event->button.button);
            latest_press = Clock::now();
            break;
        case GDK_BUTTON_RELEASE: held_buttons.erase(event->button.button); break;
        case GDK_FOCUS_CHANGE:
            if (event->focus_change.in) forget_released_keys();
            break;
        case GDK_GRAB_BROKEN: held_buttons.clear(); break;
        default: break;
    }
    gtk_main_do_event(event);
}

}  // namespace

void watch_user_input() {
    if (watching) return;
    watching = true;
    gdk_event_handler_set(watch_event, nullptr, nullptr);
    g_signal_connect(gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_PRIMARY), "owner-change",
                     G_CALLBACK(on_primary_owner_change), nullptr);
}

bool is_fresh_key_press(const GdkEventKey& event) {
    return event.type == GDK_KEY_PRESS && held_keys.is_press(event.hardware_keycode, event.time);
}

void page_selection_without_press() {
    const Clock::time_point now = Clock::now();
    unpressed_selection_at = now;
    // A selection the program took long before is the user's own: a change that wrote nothing leaves it.
    if (within(primary_taken_at, now)) give_up_primary();
}

}  // namespace pellora
