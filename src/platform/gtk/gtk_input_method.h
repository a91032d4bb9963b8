#pragma once

#include <webkit2/webkit2.h>

namespace pellora {

// Gives `view` an input-method context whose client window is the view's toplevel rather than the view's own
// window. The X input method, GTK's default for Chinese, Japanese, Korean and Thai locales when no input-method
// framework is installed, asks the toolkit for an X window id of its client window; for a web view's window that
// turns it into a native X child window, into which the engine no longer paints, and the view freezes on its
// last frame. The toplevel already is a native window, so nothing is converted; every other input method
// (IBus, Fcitx, the simple compose table) works on it just the same.
//
// The input method places its candidates at the caret the engine reports, which the engine moves by the view's
// allocation; that is taken off again, so a view below the title bar gets its caret where it stands. The engine
// reports a caret only once it has moved by 10 px or more, so a site's field that takes the keyboard would open
// its candidates where the last one stood: `AskThePage` then reads the caret (in a text field from a copy of
// its text up to the caret, else from the selection, else the field's first line) from the page in a script
// world of our own whenever a field takes the keyboard or the text being composed changes, until the engine
// reports. A page can only move its own candidates that way.
//
// Through the X input method GTK's module uses on-the-spot composition, and that style gives the input-method
// server no caret position at all: its candidates open at the window's corner, whatever is reported here.
// Main thread.
enum class CaretSource { Engine, AskThePage };
void use_toplevel_input_method(WebKitWebView* view, CaretSource caret = CaretSource::Engine);

}  // namespace pellora
