/*
 * Checks how a saved window state becomes the place to restore on the current monitors, how edge
 * text is read, and where a docked window sits. Restoring rounds sizes and raises them to the 340
 * x 520 minimum. A position saved for a monitor that is still present is clamped onto that
 * monitor, and with no x saved the window is centred. For a monitor that is gone, the window docks
 * at the saved edge of the first monitor. Without monitors the rounded saved numbers are used as
 * they are, saturating at 32-bit limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/window_placement.h"

namespace pellora {
namespace {

// Two monitors side by side, as Xvfb cannot show: a named 1920 x 1080 one and a 2560 x 1440 one to its right.
const std::vector<MonitorRect> two_monitors = {{"DP-1", 0, 0, 1920, 1080}, {"HDMI-1", 1920, -200, 2560, 1440}};

// Builds a WindowState from the fields these cases vary; the edge defaults to "right", and the
// window is neither hidden nor pinned.
WindowState state(double width, double height, std::optional<double> x, std::optional<double> y,
                  std::optional<std::string> monitor, std::string edge = "right", bool hidden = false,
                  bool pinned = false) {
    WindowState saved;
    saved.width = width;
    saved.height = height;
    saved.x = x;
    saved.y = y;
    saved.monitor_name = std::move(monitor);
    saved.edge = std::move(edge);
    saved.edge_hidden = hidden;
    saved.pinned = pinned;
    return saved;
}

TEST(WindowPlacement, ComputesTheRestoredPlaceFromTheSavedState) {
    // NaN sizes must still end at the minimum, and sizes or positions of 1e12 saturate at
    // 4294967295 for sizes and at 2147483647 or -2147483648 for positions rather than wrapping.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        WindowState saved;
        std::vector<MonitorRect> monitors;
        RestoredPlacement expected;
    };
    // Worked numbers for a 430 x 800 window on DP-1 (1920 x 1080): flush right is x = 1920 - 430 =
    // 1490, and centred is x = (1920 - 430) / 2 = 745 with y = (1080 - 800) / 2 = 140. On HDMI-1,
    // centring gives 1920 + (2560 - 430) / 2 = 2985 and -200 + (1440 - 800) / 2 = 120. A hidden
    // window keeps 8 pixels on screen: 1920 - 8 = 1912 at the right, and 8 - 430 = -422 at the
    // left.
    const Case cases[] = {
        {"small saved sizes grow to the minimum", state(200, 300, 100, 100, "DP-1"), two_monitors,
         {100, 100, 340, 520, false}},
        {"sizes round halves away from zero", state(430.5, 800.4, 10, 20, "DP-1"), two_monitors,
         {10, 20, 431, 800, false}},
        {"a size that is not a number takes the minimum", state(nan, nan, 0, 0, "DP-1"), two_monitors,
         {0, 0, 340, 520, false}},
        {"same monitor, position far outside: clamped onto it", state(430, 800, 99999, -5000, "DP-1"),
         two_monitors, {1490, 0, 430, 800, false}},
        {"same monitor, window wider than it: at its left border", state(3000, 800, 500, 10, "DP-1"),
         two_monitors, {0, 10, 3000, 800, false}},
        {"second monitor by name, position kept", state(430, 800, 2500.4, 100, "HDMI-1"), two_monitors,
         {2500, 100, 430, 800, false}},
        {"no x saved: centred on the chosen monitor", state(430, 800, std::nullopt, 5, "HDMI-1"), two_monitors,
         {1920 + 1065, -200 + 320, 430, 800, false}},
        {"default state centres on the first monitor (no name matches a named monitor)",
         state(430, 800, std::nullopt, std::nullopt, std::nullopt), two_monitors, {745, 140, 430, 800, false}},
        {"default state on an unnamed monitor: same monitor, centred",
         state(430, 800, std::nullopt, std::nullopt, std::nullopt), {{std::nullopt, 0, 0, 1920, 1080}},
         {745, 140, 430, 800, false}},
        {"gone monitor, position saved, left edge: left border of the first monitor, centred",
         state(430, 800, 3000, 10, "GONE", "left"), two_monitors, {0, 140, 430, 800, false}},
        {"gone monitor, position saved, right edge", state(430, 800, 3000, 10, "GONE", "right"), two_monitors,
         {1490, 140, 430, 800, false}},
        {"gone monitor, hidden at the right edge: 8 pixels stay", state(430, 800, 3000, 10, "GONE", "right", true),
         two_monitors, {1912, 140, 430, 800, false}},
        {"gone monitor, hidden at the LEFT edge", state(430, 800, 3000, 10, "GONE", "LEFT", true), two_monitors,
         {8 - 430, 140, 430, 800, false}},
        {"gone monitor, an edge of top counts as right", state(430, 800, 3000, 10, "GONE", "top"), two_monitors,
         {1490, 140, 430, 800, false}},
        {"gone monitor, no position: centred", state(430, 800, std::nullopt, std::nullopt, "GONE"), two_monitors,
         {745, 140, 430, 800, false}},
        {"same monitor ignores edgeHidden: clamped back on", state(430, 800, 1912, 140, "DP-1", "right", true),
         two_monitors, {1490, 140, 430, 800, false}},
        {"pinned is copied", state(430, 800, 0, 0, "DP-1", "right", false, true), two_monitors,
         {0, 0, 430, 800, true}},
        {"no monitors: the rounded saved position", state(430, 800, -20.5, 7.5, "DP-1"), {},
         {-21, 8, 430, 800, false}},
        {"no monitors, no position: 0, 0", state(430, 800, std::nullopt, 7, std::nullopt), {},
         {0, 7, 430, 800, false}},
        {"no monitors, huge values stay in 32 bits", state(1e12, 800, 1e12, -1e12, std::nullopt), {},
         {2147483647, -2147483647 - 1, 4294967295u, 800, false}},
        {"huge size on a monitor cannot overflow", state(1e12, 1e12, std::nullopt, std::nullopt, "DP-1"),
         two_monitors, {0, 0, 4294967295u, 4294967295u, false}},
    };
    // When x is missing, a saved y is ignored and both are centred, as the HDMI-1 case with y = 5
    // shows. With no monitors, the missing x alone becomes 0 while y = 7 stays. A saved position
    // on a gone monitor is dropped, and an edge hidden on the same monitor is clamped back on
    // screen.
    for (const auto& c : cases) EXPECT_EQ(compute_window_placement(c.saved, c.monitors), c.expected) << c.what;
}

TEST(WindowPlacement, EdgeTextNamesTheRightEdgeUnlessItSaysLeft) {
    // Only "left", in any letter case, names the left edge; every other text, including the empty
    // text and "left" with a trailing blank, means right.
    const std::pair<const char*, bool> cases[] = {
        {"left", false}, {"LEFT", false}, {"Left", false}, {"right", true},
        {"", true},      {"top", true},   {"middle", true}, {"left ", true},
    };
    for (auto [edge, right] : cases) EXPECT_EQ(is_right_edge(edge), right) << edge;
}

TEST(WindowPlacement, DocksFlushOrWithAnEightPixelStrip) {
    struct Case {
        const char* what;
        MonitorRect monitor;
        bool right;
        bool hidden;
        DockPosition expected;
    };
    // These are the same two monitors as two_monitors, spelled out so each can be used as a single
    // value.
    const MonitorRect first{"DP-1", 0, 0, 1920, 1080};
    const MonitorRect second{"HDMI-1", 1920, -200, 2560, 1440};
    // Each case docks a 430 x 800 window and centres it vertically unless it is taller than the
    // monitor. The 800 x 600 case keeps y at the monitor's top (0) with x = 800 - 430 = 370.
    // Hidden at the right on the second monitor gives 1920 + 2560 - 8 = 4472.
    const Case cases[] = {
        {"shown right", first, true, false, {1490, 140}},
        {"shown left", first, false, false, {0, 140}},
        {"hidden right", first, true, true, {1912, 140}},
        {"hidden left", first, false, true, {8 - 430, 140}},
        {"hidden right on the second monitor", second, true, true, {1920 + 2552, -200 + 320}},
        {"shown left on the second monitor", second, false, false, {1920, -200 + 320}},
        {"window taller than the monitor stays at its top", {"S", 0, 0, 800, 600}, true, false, {370, 0}},
    };
    // Width and height are fixed at 430 and 800, the sizes the expected positions were worked out
    // for.
    for (const auto& c : cases)
        EXPECT_EQ(compute_dock_position(c.monitor, 430, 800, c.right, c.hidden), c.expected) << c.what;
}

}  // namespace
}  // namespace pellora
