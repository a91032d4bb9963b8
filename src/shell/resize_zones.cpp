/*
 * Hit-tests a screen point against the main window's resize zones, in 64-bit coordinates.
 */
#include "shell/resize_zones.h"

namespace pellora {

std::optional<ResizeZone> resize_hit_test(const WindowFrame& window, std::int64_t x, std::int64_t y) {
    const std::int64_t left = window.x;
    const std::int64_t top = window.y;
    const std::int64_t right = left + window.width;
    const std::int64_t bottom = top + window.height;
    // Both corners share the bottom 30 rows and are tested before the bands. Example: for a window
    // at x=0, the point x=5 in its last row is BottomLeft, not Left.
    const bool in_bottom_corner_rows = bottom - resize_corner_square <= y && y < bottom;
    if (in_bottom_corner_rows && left <= x && x < left + resize_corner_square) return ResizeZone::BottomLeft;
    if (in_bottom_corner_rows && right - resize_corner_square <= x && x < right) return ResizeZone::BottomRight;
    if (left <= x && x < left + resize_border_band) return ResizeZone::Left;
    if (right - resize_border_band <= x && x < right) return ResizeZone::Right;
    if (top <= y && y < top + resize_border_band) return ResizeZone::Top;
    if (bottom - resize_border_band <= y && y < bottom) return ResizeZone::Bottom;
    return std::nullopt;
}

}  // namespace pellora
