#pragma once

#include <optional>
#include <vector>

#include "platform/window_geometry.h"

namespace pellora {

// Where a sign-in pop-up goes: the size the page asked for (else the default size), never below the minimum and,
// above it, never wider than two thirds of the work area or taller than nine tenths of it, centred on the work area of
// the monitor that holds the position the page asked for, else of the primary monitor (else of the first one). The
// asked-for position only chooses the monitor.
ScreenRect auth_popup_frame(std::optional<ScreenRect> requested_size, std::optional<ScreenRect> requested_position,
                            const std::vector<ScreenMonitor>& monitors, int default_width, int default_height,
                            int min_width, int min_height);

}  // namespace pellora
