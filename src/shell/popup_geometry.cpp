#include "shell/popup_geometry.h"

#include <algorithm>

namespace pellora {
namespace {

bool holds(const ScreenRect& area, int x, int y) {
    return x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height;
}

}  // namespace

ScreenRect auth_popup_frame(std::optional<ScreenRect> requested_size, std::optional<ScreenRect> requested_position,
                            const std::vector<ScreenMonitor>& monitors, int default_width, int default_height,
                            int min_width, int min_height) {
    ScreenRect frame{0, 0, default_width, default_height};
    if (requested_size && requested_size->width > 0 && requested_size->height > 0) {
        frame.width = requested_size->width;
        frame.height = requested_size->height;
    }
    frame.width = std::max(frame.width, min_width);
    frame.height = std::max(frame.height, min_height);
    if (monitors.empty()) return frame;

    const ScreenMonitor* chosen = nullptr;
    if (requested_position) {
        for (const auto& monitor : monitors)
            if (holds(monitor.geometry, requested_position->x, requested_position->y)) {
                chosen = &monitor;
                break;
            }
    }
    if (chosen == nullptr) {
        auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
        chosen = primary != monitors.end() ? &*primary : &monitors.front();
    }
    const ScreenRect& area = chosen->work_area;
    // A page's wish never lets the window cover the work area: the desktop and the program stay in sight around
    // it (the minimum still wins on a screen too small for it).
    frame.width = std::max(std::min(frame.width, area.width * 2 / 3), min_width);
    frame.height = std::max(std::min(frame.height, area.height * 9 / 10), min_height);
    frame.x = area.x + (area.width - frame.width) / 2;
    frame.y = area.y + (area.height - frame.height) / 2;
    return frame;
}

}  // namespace pellora
