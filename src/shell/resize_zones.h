#pragma once

#include <cstdint>
#include <optional>

#include "platform/window_geometry.h"

// The resize zones of the frameless main window: an 8-pixel band along each border and a 30-pixel square at
// each bottom corner. There are no top corners.
namespace pellora {

inline constexpr std::int64_t resize_border_band = 8;
inline constexpr std::int64_t resize_corner_square = 30;

// The zone under the screen point (x, y) of the window's outer frame (its right and bottom edges exclusive), or
// none; the first matching rule wins: bottom-left corner, bottom-right corner, left band, right band, top band,
// bottom band. Each band tests only its own axis. It is the rule the main window's resize gesture applies.
std::optional<ResizeZone> resize_hit_test(const WindowFrame& window, std::int64_t x, std::int64_t y);

}  // namespace pellora
