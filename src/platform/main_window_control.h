#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_chord.h"
#include "platform/result.h"
#include "platform/window_geometry.h"

namespace pellora {

enum class ShortcutState { Pressed, Released };

// The resize zone, if any, under the screen point (x, y) of a window with the outer frame `outer`.
using ResizeZoneRule =
    std::function<std::optional<ResizeZone>(const WindowFrame& outer, std::int64_t x, std::int64_t y)>;

// What the desktop lets the program do with its window. What it refuses, the controls say where they stand.
struct DesktopAbilities {
    bool always_on_top = false;    // the window manager keeps a window above the others
    bool global_shortcut = false;  // a key chord reaches the program wherever the keyboard focus is
    bool side_buttons = false;     // the side mouse buttons can be taken from every other program
    bool tray = false;             // a notification area shows the program's icon now
};

// Placement, docking, pinning, visibility, resize zones, global shortcut and tray of the main window.
// Every member is safe from any thread (work is carried to the main thread inside, and queries wait for it).
// Positions and sizes are physical pixels of the virtual screen.
class MainWindowControl {
public:
    virtual ~MainWindowControl() = default;

    // Monitors in the system's order, and the one that holds most of the window (none when unknown).
    virtual Result<std::vector<MonitorRect>> monitors() = 0;
    virtual Result<std::optional<MonitorRect>> current_monitor() = 0;

    virtual Result<WindowFrame> outer_frame() = 0;
    // Whether the window's place on the screen is known and can be set: a Wayland window's is neither, and its
    // frame then stands at 0, 0. Any thread.
    virtual bool knows_place() = 0;
    virtual Status set_outer_size(std::uint32_t width, std::uint32_t height) = 0;
    virtual Status set_outer_position(std::int32_t x, std::int32_t y) = 0;

    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_always_on_top() = 0;
    // Whether the window manager names the main window as the active window.
    virtual Result<bool> is_in_foreground() = 0;

    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status minimize() = 0;
    virtual Status unminimize() = 0;
    virtual Status maximize() = 0;
    virtual Status unmaximize() = 0;
    // Answers whether the window is now kept above the others: false where the window manager cannot do it.
    virtual Result<bool> set_always_on_top(bool enabled) = 0;
    // May ask the desktop's services, so never on the main thread.
    virtual DesktopAbilities abilities() = 0;
    // Asks for the keyboard focus.
    virtual Status focus() = 0;
    // Raises the window and asks the window manager to make it the active window.
    virtual Status raise_to_front() = 0;

    // Turns a left press inside a resize zone that `zone_at` finds, anywhere over the window and its child views,
    // into a resize of the window by the window manager. Installing again only replaces the rule.
    virtual Status install_resize_gesture(ResizeZoneRule zone_at) = 0;

    // The handlers of the global shortcut, called on the main thread: `on_chord` for each press and release of
    // a registered key chord (a held chord repeats its press without a release), `on_mouse_button` for each
    // press of the chosen side button.
    virtual void set_shortcut_handlers(std::function<void(ShortcutState)> on_chord,
                                       std::function<void()> on_mouse_button) = 0;
    // Grabs the chord for the whole desktop; fails when it has no key here or another program holds it.
    virtual Status register_key_chord(const KeyChord& chord) = 0;
    virtual Status unregister_key_chords() = 0;
    // 0 none, 4 the first side button (X button 8), 5 the second (X button 9). The chosen button is taken from
    // every other program; fails when another program holds it, and the earlier choice then stays.
    virtual Status set_mouse_shortcut_button(std::uint8_t button) = 0;
    virtual std::uint8_t mouse_shortcut_button() = 0;

    // The notification-area icon with its menu items (id, text), in order; `on_item` gets the chosen id on the
    // main thread.
    struct TrayItem {
        std::string id;
        std::string text;
    };
    virtual Status build_tray(std::vector<TrayItem> items, std::function<void(std::string_view id)> on_item) = 0;
    // Chooses a tray menu item as the user would (for tests and diagnostics).
    virtual Status activate_tray_item(std::string_view id) = 0;
};

}  // namespace pellora
