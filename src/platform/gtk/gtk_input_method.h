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
// The input method places its candidates at the caret the engine reports. For a site's page the engine reports
// none (its web process sends no caret with its editing state), and the candidates would open at the window's
// corner; `AskThePage` then reads the caret, or else the focused field's first line, from the page in a script
// world of our own whenever a field takes the keyboard or the text being composed changes. A page can only move
// its own candidates that way. Main thread.
enum class CaretSource { Engine, AskThePage };
void use_toplevel_input_method(WebKitWebView* view, CaretSource caret = CaretSource::Engine);

}  // namespace pellora
