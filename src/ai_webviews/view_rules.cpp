/*
 * Small helpers for AI view labels, bounds, zoom and the load-state payload; none keeps state.
 */
#include "ai_webviews/view_rules.h"

#include <cmath>

namespace pellora {
namespace {

// NaN compares false with 1, so it is tested first: width 0.3 or NaN becomes 1, while 640 stays.
double at_least_one(double value) { return std::isnan(value) || value < 1 ? 1 : value; }

}  // namespace

bool is_ai_view_label(std::string_view label) { return label.starts_with(ai_view_prefix); }
bool is_auth_popup_label(std::string_view label) { return label.starts_with(auth_popup_prefix); }
bool is_link_relay_label(std::string_view label) { return label.starts_with(link_relay_prefix); }

ViewBounds normalized_view_bounds(const ViewBounds& bounds) {
    return {bounds.x, bounds.y, at_least_one(bounds.width), at_least_one(bounds.height)};
}

ViewBounds parking_bounds() { return {-10000, -10000, 1, 1}; }

// NaN fails both comparisons, hence the explicit test: 0.2 gives 0.5, 1.3 gives 1.0 and 0.8 stays.
double clamp_zoom_factor(double factor) {
    if (std::isnan(factor) || factor < 0.5) return 0.5;
    return factor > 1.0 ? 1.0 : factor;
}

nlohmann::json ai_load_state_payload(std::string_view label, std::string_view phase, std::string_view url) {
    nlohmann::json payload;  // the keys sort as label, phase, url
    payload["label"] = std::string(label);
    payload["phase"] = std::string(phase);
    payload["url"] = std::string(url);
    return payload;
}

}  // namespace pellora
