/*
 * Checks resize_hit_test, which maps a screen point to a border zone of a WindowFrame or to none,
 * and the clamps that bring 64-bit positions and sizes into what X accepts. The cases fix the
 * geometry. Each side band is 8 px wide, for example 100..107 on the left and 492..499 on the
 * right of the 400-wide window at x 100. The bottom corners are 30 px squares: x up to 129 with y
 * from 620 counts as bottom-left, and y 619 does not. Near the top, the side bands win because the
 * top has no corners.
 */
#include <gtest/gtest.h>

#include "platform/window_geometry.h"
#include "shell/resize_zones.h"

namespace pellora {
namespace {

struct ZoneCase {
    const char* what;
    std::int64_t x;
    std::int64_t y;
    std::optional<ResizeZone> zone;
};

TEST(ResizeZones, ZonesFollowTheirOrderOfRules) {
    // A 400 x 600 window at (100, 50): right edge 500, bottom 650 (both exclusive).
    const WindowFrame window{100, 50, 400, 600};
    const ZoneCase cases[] = {
        {"5 px from the left border, half-way down", 105, 350, ResizeZone::Left},
        {"20 px from the left border is an ordinary click", 120, 350, std::nullopt},
        {"first pixel of the left band", 100, 350, ResizeZone::Left},
        {"last pixel of the left band", 107, 350, ResizeZone::Left},
        {"just past the left band", 108, 350, std::nullopt},
        {"right band", 495, 350, ResizeZone::Right},
        {"right band's first pixel", 492, 350, ResizeZone::Right},
        {"right edge itself is outside", 500, 350, std::nullopt},
        {"top band", 300, 52, ResizeZone::Top},
        {"bottom band", 300, 645, ResizeZone::Bottom},
        {"20 px from left and bottom: bottom-left corner", 120, 630, ResizeZone::BottomLeft},
        {"corner square's last pixel", 129, 620, ResizeZone::BottomLeft},
        {"outside the corner square, above it", 129, 619, std::nullopt},
        {"bottom-right corner", 480, 640, ResizeZone::BottomRight},
        {"5 px from top and left: left band wins, no top corners", 105, 55, ResizeZone::Left},
        {"5 px from top and right: right band wins", 495, 55, ResizeZone::Right},
        {"middle", 300, 350, std::nullopt},
    };
    // what names the failing case in the output.
    for (const auto& c : cases) EXPECT_EQ(resize_hit_test(window, c.x, c.y), c.zone) << c.what;
}

// Each band tests only its own axis. x=3 is in the left band at any y, and y=3 is in the top band
// even at x=900, past the right edge.
TEST(ResizeZones, BandsTestOnlyTheirOwnAxis) {
    const WindowFrame window{0, 0, 400, 600};
    // The callers pass points on the window only; a point beyond the bottom at left-band height still counts.
    EXPECT_EQ(resize_hit_test(window, 3, 900), ResizeZone::Left);
    EXPECT_EQ(resize_hit_test(window, 900, 3), ResizeZone::Top);
}

// Positions clamp to -32768..32767, even from 5e9. Sizes clamp to 1..32767, so 0 and -5 become 1
// and 70000 becomes 32767.
TEST(WindowGeometry, ValuesAreBroughtIntoWhatXAccepts) {
    const std::pair<std::int64_t, std::int32_t> positions[] = {
        {0, 0}, {-10000, -10000}, {40000, 32767}, {-40000, -32768}, {5'000'000'000, 32767}};
    for (auto [in, out] : positions) EXPECT_EQ(clamp_to_x_position(in), out) << in;
    const std::pair<std::int64_t, std::uint32_t> sizes[] = {{0, 1}, {-5, 1}, {430, 430}, {70000, 32767}};
    for (auto [in, out] : sizes) EXPECT_EQ(clamp_to_x_size(in), out) << in;
}

}  // namespace
}  // namespace pellora
