#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Plain geometry of the windows and the monitors: the main window's in physical pixels of the virtual screen.
namespace pellora {

// One monitor's full rectangle (not its work area).
struct MonitorRect {
    std::optional<std::string> name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The main window's outer position and outer size.
struct WindowFrame {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A rectangle of the screen in the toolkit's own pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// A monitor as a window placed on it sees it: its whole rectangle and the part of it free of panels.
struct ScreenMonitor {
    ScreenRect geometry;
    ScreenRect work_area;
    bool primary = false;
};

// A band along a border, or a square at a bottom corner, of the frameless main window, by which a press resizes it.
// The values are the ones the zones carry as hit-test codes on other systems; only the names matter here.
enum class ResizeZone : int { Left = 10, Right = 11, Top = 12, Bottom = 15, BottomLeft = 16, BottomRight = 17 };

// X11 carries positions as 16-bit signed and sizes as 16-bit unsigned numbers (a size of 0 is refused), so
// every value is brought into that range before it reaches the server.
std::int32_t clamp_to_x_position(std::int64_t value);
std::uint32_t clamp_to_x_size(std::int64_t value);

}  // namespace pellora
