/*
 * Keeps view rectangles and zoom within usable ranges: sizes floor at 1, parked views sit far
 * off-screen, and zoom clamps to 0.5–1.0.
 */
#include "ai_webviews/ai_view_geometry.h"

#include <cmath>

namespace pellora {
namespace {

// NaN fails every comparison, so it is tested first; 0.4 becomes 1.
double at_least_one(double value) { return std::isnan(value) || value < 1 ? 1 : value; }

}  // namespace

ViewBounds normalized_view_bounds(const ViewBounds& bounds) {
    return {bounds.x, bounds.y, at_least_one(bounds.width), at_least_one(bounds.height)};
}

ViewBounds parking_bounds() { return {-10000, -10000, 1, 1}; }

double clamp_zoom_factor(double factor) {
    if (std::isnan(factor) || factor < 0.5) return 0.5;
    return factor > 1.0 ? 1.0 : factor;
}

}  // namespace pellora
