#include "shell/resize_zones.h"

namespace pellora {

std::optional<ResizeZone> resize_hit_test(const ScreenRect& window, std::int64_t x, std::int64_t y) {
    const bool in_bottom_corner_rows = window.bottom - resize_corner_square <= y && y < window.bottom;
    if (in_bottom_corner_rows && window.left <= x && x < window.left + resize_corner_square)
        return ResizeZone::BottomLeft;
    if (in_bottom_corner_rows && window.right - resize_corner_square <= x && x < window.right)
        return ResizeZone::BottomRight;
    if (window.left <= x && x < window.left + resize_border_band) return ResizeZone::Left;
    if (window.right - resize_border_band <= x && x < window.right) return ResizeZone::Right;
    if (window.top <= y && y < window.top + resize_border_band) return ResizeZone::Top;
    if (window.bottom - resize_border_band <= y && y < window.bottom) return ResizeZone::Bottom;
    return std::nullopt;
}

}  // namespace pellora
