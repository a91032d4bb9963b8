#include "rules/user_gestures.h"

#include <gtest/gtest.h>

#include <tuple>

#include "rules/held_keys.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using Clock = UserGestures::Clock;

// A press of the user that the top-level page received.
void press_in_page(UserGestures& gestures, Clock::time_point when) {
    gestures.note_press(when);
    gestures.note_press_reached(true);
}

TEST(UserGestures, EachPressIsSpentOnceForEachUse) {
    auto gestures = UserGestures::create();
    const Clock::time_point now = Clock::now();
    // Before any press, and when the engine says the user had no part, there is nothing to spend.
    EXPECT_FALSE(gestures->fresh_press(true, now).take(GestureUse::HandOff));
    EXPECT_FALSE(GestureTicket{}.take(GestureUse::HandOff));

    press_in_page(*gestures, now);
    EXPECT_FALSE(gestures->fresh_press(false, now).take(GestureUse::HandOff));
    GestureTicket first = gestures->fresh_press(true, now);
    GestureTicket again = gestures->fresh_press(true, now);
    EXPECT_TRUE(first.take(GestureUse::HandOff));
    EXPECT_FALSE(again.take(GestureUse::HandOff)) << "a script acting many times on one press";
    EXPECT_FALSE(first.take(GestureUse::HandOff));
    // The same press still buys one of each other use.
    EXPECT_TRUE(again.take(GestureUse::PageDownload));
    EXPECT_FALSE(first.take(GestureUse::PageDownload));
    EXPECT_TRUE(first.take(GestureUse::Print));

    // A new press buys new ones; a ticket of an older press is worthless once a newer press was spent.
    press_in_page(*gestures, now);
    GestureTicket second = gestures->fresh_press(true, now);
    press_in_page(*gestures, now);
    GestureTicket third = gestures->fresh_press(true, now);
    EXPECT_TRUE(third.take(GestureUse::HandOff));
    EXPECT_FALSE(second.take(GestureUse::HandOff));
    EXPECT_TRUE(second.take(GestureUse::PageDownload));
}

TEST(UserGestures, APressLivesASecondAndOnlyForTheTopLevelPage) {
    const Clock::time_point start = Clock::now();
    struct Case {
        const char* what;
        std::optional<bool> reached_top;             // none: no document reported the press
        std::optional<bool> frame_woken_by_message;  // none: no frame was woken
        Clock::duration asked_after;
        bool buys;
        Clock::duration lifetime = UserGestures::default_press_lifetime;
    };
    const Case cases[] = {
        {"a press in the page, a moment later", true, std::nullopt, 900ms, true},
        {"the same press a second later", true, std::nullopt, 1s, false},
        {"minutes later", true, std::nullopt, 120s, false},
        {"a clock that went back", true, std::nullopt, -1ms, false},
        {"a press no document reported", std::nullopt, std::nullopt, 10ms, false},
        {"a press in a frame of another origin", false, std::nullopt, 10ms, false},
        {"a press the page passed on to a frame in a message", true, true, 10ms, false},
        {"a press that moved the focus out of a frame", true, false, 10ms, false},
        // Each view's presses live as long as its own lifetime says, whatever another view's is.
        {"a press of a view with a shorter lifetime, within it", true, std::nullopt, 400ms, true, 500ms},
        {"a press of a view with a shorter lifetime, past it", true, std::nullopt, 500ms, false, 500ms},
        {"a frame's press past a shorter lifetime", false, std::nullopt, 600ms, false, 500ms},
        {"a press of a view with a longer lifetime", true, std::nullopt, 1500ms, true, 2s},
    };
    for (const Case& item : cases) {
        auto gestures = UserGestures::create(item.lifetime);
        gestures->note_press(start);
        if (item.reached_top) gestures->note_press_reached(*item.reached_top);
        if (item.frame_woken_by_message) gestures->note_frame_woken(*item.frame_woken_by_message, start + 5ms);
        EXPECT_EQ(gestures->fresh_press(true, start + item.asked_after).take(GestureUse::HandOff), item.buys)
            << item.what;
        const bool went_to_frame = item.reached_top == false || item.frame_woken_by_message == true;
        const bool lives = item.asked_after >= 0ms && item.asked_after < item.lifetime;
        EXPECT_EQ(gestures->press_went_to_a_frame(start + item.asked_after), went_to_frame && lives) << item.what;
        EXPECT_EQ(gestures->press_lives(start + item.asked_after), lives) << item.what;
    }
    // A frame's report after the page's takes the press away: a key press can reach both.
    auto gestures = UserGestures::create();
    press_in_page(*gestures, start);
    gestures->note_press_reached(false);
    EXPECT_FALSE(gestures->fresh_press(true, start).has_press());
    // A frame woken after the press's lifetime changes nothing for a later press.
    press_in_page(*gestures, start + 5s);
    gestures->note_frame_woken(true, start + 2s);
    EXPECT_TRUE(gestures->fresh_press(true, start + 5s).has_press());
}

TEST(NavigationPresses, ATopLevelLoadKeepsThePressOfTheRequestThatStartedIt) {
    auto gestures = UserGestures::create();
    NavigationPresses presses(gestures);
    const Clock::time_point start = Clock::now();
    press_in_page(*gestures, start);
    // A frame's request that the press started first, then the page's own.
    (void)presses.note_request("https://frame.example/", true, start + 10ms);
    (void)presses.note_request("https://site.example/redirect", true, start + 20ms);
    presses.top_level_load_started(start + 30ms);
    // Through a slow answer and its redirects, long after the press would have lapsed on its own.
    GestureTicket load = presses.top_level_load();
    EXPECT_TRUE(load.has_press());
    presses.top_level_load_became_download("https://files.example/report.sh", start + 20s);
    EXPECT_TRUE(
        presses.download_press("https://files.example/report.sh", start + 20s + 10ms).take(GestureUse::PageDownload));
    EXPECT_FALSE(presses.download_press("https://files.example/report.sh", start + 20s + 20ms).has_press())
        << "given once";
    presses.top_level_load_ended();
    EXPECT_FALSE(presses.top_level_load().has_press());

    // A load that started with no request a moment before it (a reload) has no press.
    presses.top_level_load_started(start + 30s);
    EXPECT_FALSE(presses.top_level_load().has_press());
}

TEST(NavigationPresses, ARequestKeepsItsPressForTheLifetimeOfItsViewsPresses) {
    const Clock::time_point start = Clock::now();
    for (auto [lifetime, load_after, keeps] :
         {std::tuple{200ms, 150ms, true}, std::tuple{200ms, 250ms, false}, std::tuple{1000ms, 250ms, true}}) {
        auto gestures = UserGestures::create(lifetime);
        NavigationPresses presses(gestures);
        press_in_page(*gestures, start);
        (void)presses.note_request("https://site.example/next", true, start + 10ms);
        presses.top_level_load_started(start + load_after);
        EXPECT_EQ(presses.top_level_load().has_press(), keeps)
            << lifetime.count() << " ms, load after " << load_after.count() << " ms";
    }
}

TEST(NavigationPresses, PressesCannotBeBankedForLaterRequestsOfTheSameAddress) {
    auto gestures = UserGestures::create();
    NavigationPresses presses(gestures);
    const Clock::time_point start = Clock::now();
    press_in_page(*gestures, start);
    // The press loads a hidden frame; the page asks for the same address again later, with no press.
    EXPECT_TRUE(presses.note_request("https://evil.example/x.desktop", true, start + 10ms).has_press());
    for (auto later : {2s, 60s}) {
        EXPECT_FALSE(presses.note_request("https://evil.example/x.desktop", false, start + later).has_press());
        EXPECT_FALSE(presses.note_request("https://evil.example/x.desktop", true, start + later).has_press())
            << "the engine's word alone, after the press lapsed";
        presses.top_level_load_started(start + later);
        EXPECT_FALSE(presses.top_level_load().has_press());
        EXPECT_FALSE(presses.download_press("https://evil.example/x.desktop", start + later).has_press());
    }

    // A download link on a press, answered at once: its request's press, once.
    press_in_page(*gestures, start + 100s);
    (void)presses.note_request("blob:https://site.example/1", true, start + 100s + 5ms);
    EXPECT_TRUE(
        presses.download_press("blob:https://site.example/1", start + 100s + 10ms).take(GestureUse::PageDownload));
    EXPECT_FALSE(presses.download_press("blob:https://site.example/1", start + 100s + 10ms).has_press());

    // A top-level load asked for on a press in a frame of another origin is marked as the frame's.
    gestures->note_press(start + 200s);
    gestures->note_press_reached(false);
    EXPECT_FALSE(presses.note_request("https://site.example/elsewhere", true, start + 200s + 5ms).has_press());
    presses.top_level_load_started(start + 200s + 6ms);
    EXPECT_TRUE(presses.top_level_load_from_a_frame());
    presses.top_level_load_ended();
    EXPECT_FALSE(presses.top_level_load_from_a_frame());
}

// A press in one window (the sign-in window a page opened) is no press for what takes the keyboard from another
// (its opener's print dialog), though both count for what the page may open or hand off.
TEST(UserGestures, APressCountsInItsOwnWindowForWhatTakesTheKeyboard) {
    auto gestures = UserGestures::create();
    const Clock::time_point now = Clock::now();
    constexpr std::uintptr_t site_window = 1, sign_in_window = 2;
    gestures->note_press(now, sign_in_window);
    gestures->note_press_reached(true);
    EXPECT_FALSE(gestures->fresh_press_in_window(site_window, true, now).has_press());
    EXPECT_TRUE(gestures->fresh_press(true, now).has_press());
    gestures->note_press(now, site_window);
    gestures->note_press_reached(true);
    EXPECT_TRUE(gestures->fresh_press_in_window(site_window, true, now).take(GestureUse::Print));
    EXPECT_FALSE(gestures->fresh_press_in_window(site_window, true, now + 2s).has_press()) << "an old press";
}

TEST(HeldKeys, AKeyIsPressedWhenItGoesDownAfterItWasUp) {
    HeldKeys keys;
    struct Step {
        enum { Down, Up } what;
        std::uint32_t keycode, time;
        bool press;  // for Down: whether it is a press
    };
    const Step steps[] = {
        {Step::Down, 65, 1000, true},   // space goes down
        {Step::Down, 65, 1000, true},   // the same event again, handed back by an input method
        {Step::Down, 65, 1500, false},  // the keyboard repeats it
        {Step::Down, 22, 1510, true},   // another key while space is held
        {Step::Down, 65, 1533, false},  // space still repeating
        {Step::Up, 65, 1600, false},    // space up
        {Step::Down, 65, 1700, true},   // and down again: a new press
        {Step::Down, 22, 1720, false},  // the other key repeating
    };
    for (const auto& step : steps) {
        if (step.what == Step::Up) {
            keys.key_up(step.keycode);
            continue;
        }
        EXPECT_EQ(keys.key_down(step.keycode, step.time), step.press) << step.keycode << " at " << step.time;
        EXPECT_EQ(keys.is_press(step.keycode, step.time), step.press) << step.keycode << " at " << step.time;
    }
    // Keys released while another program had the keyboard are forgotten.
    keys.keep_only([](std::uint32_t keycode) { return keycode == 22; });
    EXPECT_TRUE(keys.key_down(65, 1800));
    EXPECT_FALSE(keys.key_down(22, 1800));
}

}  // namespace
}  // namespace pellora
