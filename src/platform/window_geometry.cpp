/*
 * Clamps values to the ranges X11 carries: 40000 becomes 32767, and a size of 0 or less becomes 1.
 */
#include "platform/window_geometry.h"

#include <algorithm>

namespace pellora {

std::int32_t clamp_to_x_position(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -32768, 32767));
}

std::uint32_t clamp_to_x_size(std::int64_t value) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 1, 32767));
}

}  // namespace pellora
