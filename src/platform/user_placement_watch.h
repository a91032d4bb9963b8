#pragma once

#include <optional>

#include "platform/window_geometry.h"

namespace pellora {

// What the program asks of the main window: a place, a size or both; a part not asked stays as it is.
struct WindowRequest {
    std::optional<ScreenRect> place;  // only x and y are read
    std::optional<ScreenRect> size;   // only width and height are read
};

// Tells the user's own moves and resizes of the main window from everyone else's by what happened to the window,
// not by when: the window manager places the window as it appears (its map and first configure), the program
// asks for places of its own (a restored place, an edge dock), and whatever else changes the window after that is
// the user's. A rest after a change of the user's is reported once, however late the first one comes after start.
//
// Rectangles are the window's own (not its frame's), in the toolkit's pixels. Plain data; one thread.
class UserPlacementWatch {
public:
    // The window was mapped: a new appearance, placed by the window manager. An X11 window manager places a window
    // before it maps it; a Wayland compositor places it with the first configure after (`placement_follows`).
    void mapped(const ScreenRect& now, bool placement_follows);
    void unmapped();
    // The window system told of a change of the window's place or size.
    void configured(const ScreenRect& now);
    // The program is about to ask for `request`; `now` is where the window is, when it is shown.
    void program_asks(const WindowRequest& request, const std::optional<ScreenRect>& now);
    // A move or resize began that the user started through the program (a drag of the title bar or a border).
    void user_gesture();
    // The window came to rest at `now`: true when the user changed it since it last rested, and it is elsewhere.
    bool rested(const ScreenRect& now);

private:
    enum class Stage {
        Hidden,     // not mapped
        Appearing,  // mapped; the compositor's placement is still to come
        Shown,
    };
    Stage stage_ = Stage::Hidden;
    // Where the window was last placed by someone other than the user, or where it last rested.
    ScreenRect settled_;
    std::optional<WindowRequest> asked_;
    bool changed_ = false;
};

}  // namespace pellora
