#pragma once

#include "platform/ai_view_host.h"

namespace pellora {

// Width and height below 1, or not a number, become 1 (each separately); the position stays as given.
ViewBounds normalized_view_bounds(const ViewBounds& bounds);
// Where a parked view waits: far off-screen, 1 x 1.
ViewBounds parking_bounds();

// The zoom factor clamped to 0.5 … 1.0.
double clamp_zoom_factor(double factor);

}  // namespace pellora
