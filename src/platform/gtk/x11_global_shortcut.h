#pragma once

#include <gdk/gdk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/main_window_control.h"

namespace pellora {

// Desktop-wide key chords and side mouse buttons through passive grabs on the X root window. A chord is grabbed
// with every combination of the NumLock and CapsLock states, so those locks never hide it. Main thread only,
// except mouse_button(), which is safe from any thread.
class X11GlobalShortcut {
public:
    explicit X11GlobalShortcut(GdkDisplay* display);
    ~X11GlobalShortcut();
    X11GlobalShortcut(const X11GlobalShortcut&) = delete;
    X11GlobalShortcut& operator=(const X11GlobalShortcut&) = delete;

    void set_handlers(std::function<void(ShortcutState)> on_chord, std::function<void()> on_mouse_button);
    Status register_chord(const KeyChord& chord);
    Status unregister_chords();
    Status set_mouse_button(std::uint8_t button);
    std::uint8_t mouse_button() const { return mouse_button_.load(); }

private:
    struct Grab {
        int keycode = 0;
        unsigned modifiers = 0;
    };

    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
    GdkFilterReturn on_event(void* xevent);
    std::vector<unsigned> lock_variants() const;

    GdkDisplay* display_ = nullptr;
    bool is_x11_ = false;
    std::vector<Grab> grabs_;
    std::atomic<std::uint8_t> mouse_button_{0};
    std::function<void(ShortcutState)> on_chord_;
    std::function<void()> on_mouse_button_;
};

}  // namespace pellora
