/*
 * Computes the main window's start-up place from the saved state and the monitors, and its docked
 * place at an edge. Saved doubles are rounded and held to the minimum sizes. The position is then
 * clamped or centred in 64 bits and narrowed with to_int32.
 */
#include "shell/window_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ascii_text.h"

namespace pellora {
namespace {

// Saturates instead of wrapping: a sum beyond the 32-bit range gives the nearest limit.
std::int32_t to_int32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Nearest integer, halves away from zero, limited to the 32-bit signed range; not-a-number gives 0.
std::int32_t round_position(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

// A NaN or a too-small value becomes the minimum, so a saved width of 100 restores as 340.
std::uint32_t round_size(double value, std::uint32_t minimum) {
    if (std::isnan(value)) return minimum;
    const double rounded = std::round(std::max(value, static_cast<double>(minimum)));
    if (rounded >= std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

// A window larger than the extent starts at the origin: a 600-high window on a 500-high monitor at
// y 0 gets y 0.
std::int64_t centred(std::int64_t origin, std::int64_t extent, std::int64_t size) {
    return origin + std::max<std::int64_t>(0, (extent - size) / 2);
}

}  // namespace

RestoredPlacement compute_window_placement(const WindowState& saved, const std::vector<MonitorRect>& monitors) {
    RestoredPlacement placement;
    placement.width = round_size(saved.width, main_window_min_width);
    placement.height = round_size(saved.height, main_window_min_height);
    placement.pinned = saved.pinned;
    const std::int64_t w = placement.width;
    const std::int64_t h = placement.height;
    const bool position_saved = saved.x.has_value() && saved.y.has_value();

    // With no monitor known, the saved coordinates are used unclamped, and a missing one gives 0.
    if (monitors.empty()) {
        placement.x = saved.x ? round_position(*saved.x) : 0;
        placement.y = saved.y ? round_position(*saved.y) : 0;
        return placement;
    }

    // The named monitor is chosen if it is present, else the first. same_monitor is then true only
    // for a matching name, or when neither the saved state nor the chosen monitor has a name.
    const MonitorRect* chosen = &monitors.front();
    if (saved.monitor_name) {
        auto named = std::find_if(monitors.begin(), monitors.end(),
                                  [&](const MonitorRect& monitor) { return monitor.name == saved.monitor_name; });
        if (named != monitors.end()) chosen = &*named;
    }
    const std::int64_t mx = chosen->x, my = chosen->y, mw = chosen->width, mh = chosen->height;
    const bool same_monitor = saved.monitor_name ? chosen->name == saved.monitor_name : !chosen->name.has_value();

    // On a monitor at x 0 and 1920 wide, a 340-wide window saved at x 1800 is clamped to 1580. The
    // max keeps the range valid when the window is wider than the monitor.
    if (same_monitor && position_saved) {
        placement.x = to_int32(std::clamp<std::int64_t>(round_position(*saved.x), mx, std::max(mx, mx + mw - w)));
        placement.y = to_int32(std::clamp<std::int64_t>(round_position(*saved.y), my, std::max(my, my + mh - h)));
    } else if (same_monitor) {
        placement.x = to_int32(centred(mx, mw, w));
        placement.y = to_int32(centred(my, mh, h));
    } else {
        const bool right = is_right_edge(saved.edge);
        std::int64_t x = 0;
        // On another monitor only the dock edge carries over. When hidden at the right of a
        // monitor at x 0 and 1920 wide, the window goes to x 1912.
        if (saved.edge_hidden) {
            x = right ? mx + mw - hidden_dock_strip : mx + hidden_dock_strip - w;
        } else if (position_saved) {
            x = right ? mx + mw - w : mx;
        } else {
            x = centred(mx, mw, w);
        }
        placement.x = to_int32(x);
        placement.y = to_int32(centred(my, mh, h));
    }
    return placement;
}

bool is_right_edge(std::string_view edge) { return !equals_ignoring_ascii_case(edge, "left"); }

DockPosition compute_dock_position(const MonitorRect& monitor, std::uint32_t window_width,
                                   std::uint32_t window_height, bool right, bool hidden) {
    const std::int64_t mx = monitor.x, my = monitor.y, mw = monitor.width, mh = monitor.height;
    const std::int64_t ww = window_width, wh = window_height;
    // A 340-wide window hidden at the left of a monitor at x 0 goes to 8 - 340 = -332.
    const std::int64_t offset = hidden ? (right ? mw - hidden_dock_strip : hidden_dock_strip - ww) : (right ? mw - ww : 0);
    return DockPosition{to_int32(mx + offset), to_int32(centred(my, mh, wh))};
}

}  // namespace pellora
