#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "platform/window_geometry.h"

// Where the main window stands: pure rules over physical pixels. The arithmetic runs in 64 bits, so no
// saved value can overflow it, and each result is brought into the 32-bit range of its record.
namespace pellora {

inline constexpr std::uint32_t main_window_min_width = 340;
inline constexpr std::uint32_t main_window_min_height = 520;
inline constexpr std::int64_t hidden_dock_strip = 8;

// The window's place at start-up, computed from the saved state.
struct RestoredPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool pinned = false;

    bool operator==(const RestoredPlacement&) const = default;
};

RestoredPlacement compute_window_placement(const WindowState& saved, const std::vector<MonitorRect>& monitors);

// "left" in any ASCII letter case is the left edge; every other text, also an empty one, the right edge.
bool is_right_edge(std::string_view edge);

struct DockPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const DockPosition&) const = default;
};

// The docked position on `monitor` of a window of the given outer size: flush with the edge, or with only
// the 8-pixel strip left on the monitor when hidden; vertically centred.
DockPosition compute_dock_position(const MonitorRect& monitor, std::uint32_t window_width,
                                   std::uint32_t window_height, bool right, bool hidden);

}  // namespace pellora
