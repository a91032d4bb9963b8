#pragma once

#include <cstdint>
#include <optional>

// The resize zones of the frameless main window: an 8-pixel band along each border and a 30-pixel square at
// each bottom corner. There are no top corners.
namespace pellora {

// The values are the ones the zones carry as hit-test codes on other systems; only the names matter here.
enum class ResizeZone : int { Left = 10, Right = 11, Top = 12, Bottom = 15, BottomLeft = 16, BottomRight = 17 };

inline constexpr std::int64_t resize_border_band = 8;
inline constexpr std::int64_t resize_corner_square = 30;

// The window's outer rectangle, right and bottom exclusive.
struct ScreenRect {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
};

// The zone under the screen point (x, y), or none; the first matching rule wins: bottom-left corner,
// bottom-right corner, left band, right band, top band, bottom band. Each band tests only its own axis.
std::optional<ResizeZone> resize_hit_test(const ScreenRect& window, std::int64_t x, std::int64_t y);

}  // namespace pellora
