#include "platform/user_placement_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pellora {
namespace {

constexpr ScreenRect placed{745, 140, 430, 800};
constexpr ScreenRect resized{745, 140, 500, 700};
constexpr ScreenRect moved{300, 200, 430, 800};
constexpr ScreenRect docked{1912, 140, 430, 800};
constexpr ScreenRect kept_on_screen{1490, 140, 430, 800};

WindowRequest place(const ScreenRect& at) { return WindowRequest{.place = at, .size = std::nullopt}; }
WindowRequest size(const ScreenRect& of) { return WindowRequest{.place = std::nullopt, .size = of}; }

struct Story {
    std::string name;
    std::function<void(UserPlacementWatch&)> happens;
    ScreenRect rests_at;
    bool users;
};

// Each story is what the window system reports, in order, up to the rest whose owner it asks about.
class UserPlacementStories : public testing::TestWithParam<Story> {};

TEST_P(UserPlacementStories, TellTheUsersChangesFromEveryoneElses) {
    UserPlacementWatch watch;
    GetParam().happens(watch);
    EXPECT_EQ(watch.rested(GetParam().rests_at), GetParam().users);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, UserPlacementStories,
    testing::Values(
        // The window manager's placement as the window appears is not the user's, however long it takes to rest.
        Story{"X11PlacementBeforeTheMap",
              [](UserPlacementWatch& w) {
                  w.configured(placed);
                  w.mapped(placed, false);
              },
              placed, false},
        Story{"WaylandPlacementAfterTheMap",
              [](UserPlacementWatch& w) {
                  w.mapped({0, 0, 430, 800}, true);
                  w.configured(placed);
              },
              placed, false},
        // The user's first resize, even before the window first rested, is theirs (the start under load).
        Story{"FirstResizeBeforeAnyRest",
              [](UserPlacementWatch& w) {
                  w.configured(placed);
                  w.mapped(placed, false);
                  w.configured(resized);
              },
              resized, true},
        Story{"FirstResizeOnWaylandAfterThePlacement",
              [](UserPlacementWatch& w) {
                  w.mapped({0, 0, 430, 800}, true);
                  w.configured({0, 0, 430, 800});
                  w.configured({0, 0, 500, 700});
              },
              {0, 0, 500, 700},
              true},
        // A window shown again from the tray is placed again by the window manager.
        Story{"ShownAgainWithoutAConfigure",
              [](UserPlacementWatch& w) {
                  w.mapped(placed, false);
                  w.configured(resized);
                  (void)w.rested(resized);
                  w.unmapped();
                  w.mapped(moved, false);
              },
              moved, false},
        // A restored place asked before the map, and again after it, is the program's.
        Story{"RestoredPlaceAppliedAgainAfterTheMap",
              [](UserPlacementWatch& w) {
                  w.program_asks(size(moved), std::nullopt);
                  w.program_asks(place(moved), std::nullopt);
                  w.configured({0, 0, 430, 800});
                  w.mapped(placed, false);
                  w.program_asks(place(moved), placed);
                  w.configured(moved);
              },
              moved, false},
        Story{"ResizeAfterTheProgramsPlaceArrived",
              [](UserPlacementWatch& w) {
                  w.mapped(placed, false);
                  w.program_asks(place(moved), placed);
                  w.configured(moved);
                  w.configured({300, 200, 500, 700});
              },
              {300, 200, 500, 700},
              true},
        // The window manager keeps a docked window partly on screen: its answer to the program is not the user's.
        Story{"DockKeptOnScreenByTheWindowManager",
              [](UserPlacementWatch& w) {
                  w.mapped(placed, false);
                  w.program_asks(place(docked), placed);
                  w.configured(kept_on_screen);
              },
              kept_on_screen, false},
        // A compositor that ignores the program's place still lets the user resize.
        Story{"ResizeWhileAnIgnoredPlaceIsPending",
              [](UserPlacementWatch& w) {
                  w.mapped(placed, false);
                  w.program_asks(place(moved), placed);
                  w.configured(resized);
              },
              resized, true},
        // A place asked where the window already is brings no configure; the next change is the user's.
        Story{"PlaceAskedWhereTheWindowIs",
              [](UserPlacementWatch& w) {
                  w.mapped(placed, false);
                  w.program_asks(place(placed), placed);
                  w.configured(moved);
              },
              moved, true},
        Story{"DragBegunThroughTheProgram",
              [](UserPlacementWatch& w) {
                  w.mapped(placed, false);
                  w.program_asks(place(docked), placed);
                  w.user_gesture();
                  w.configured(moved);
              },
              moved, true},
        // Configures that change nothing, and a change undone before the rest, store nothing.
        Story{"RepeatedConfigureOfTheSamePlace",
              [](UserPlacementWatch& w) {
                  w.mapped(placed, false);
                  w.configured(placed);
              },
              placed, false},
        Story{"ChangeUndoneBeforeTheRest",
              [](UserPlacementWatch& w) {
                  w.mapped(placed, false);
                  w.configured(moved);
                  w.configured(placed);
              },
              placed, false},
        // A move no configure told of (a compositor that moves the frame silently) is not the user's.
        Story{"SilentMoveOfTheWindowManager", [](UserPlacementWatch& w) { w.mapped(placed, false); }, moved, false},
        Story{"HiddenWindow",
              [](UserPlacementWatch& w) {
                  w.mapped(placed, false);
                  w.configured(moved);
                  w.unmapped();
              },
              moved, false}),
    [](const testing::TestParamInfo<Story>& row) { return row.param.name; });

// A change is stored once: the rest after it answers true, the next rest of the same place false.
TEST(UserPlacementWatch, AnnouncesEachChangeOnce) {
    UserPlacementWatch watch;
    watch.mapped(placed, false);
    watch.configured(resized);
    EXPECT_TRUE(watch.rested(resized));
    EXPECT_FALSE(watch.rested(resized));
    watch.configured(moved);
    EXPECT_TRUE(watch.rested(moved));
}

}  // namespace
}  // namespace pellora
