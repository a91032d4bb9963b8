#pragma once

#include <gdk/gdk.h>

namespace pellora {

// Starts, once, watching every key and button event of the program, and guarding the X primary selection. Main
// thread.
void watch_user_input();

// Whether a key-press event is the key going down after it was up, not the auto-repeat of a held key. Main
// thread, after `watch_user_input`.
bool is_fresh_key_press(const GdkEventKey& event);

// A site view changed its selection with no press of the user in it alive. The engine hands a selected range to
// the X primary selection, for the next middle-click in any program to paste: a primary selection the program took
// a moment before or takes a moment after is given up. Main thread.
void page_selection_without_press();

}  // namespace pellora
