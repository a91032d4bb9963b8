#include <gtest/gtest.h>

#include "platform/user_gestures.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using Clock = UserGestures::Clock;

TEST(UserGestures, EachPressIsSpentOnceForEachUse) {
    auto gestures = UserGestures::create();
    // Before any press, and when the engine says the user had no part, there is nothing to spend.
    EXPECT_FALSE(gestures->ticket_for(true).take(GestureUse::HandOff));
    EXPECT_FALSE(GestureTicket{}.take(GestureUse::HandOff));

    gestures->note_press();
    EXPECT_FALSE(gestures->ticket_for(false).take(GestureUse::HandOff));
    GestureTicket first = gestures->ticket_for(true);
    GestureTicket again = gestures->ticket_for(true);
    EXPECT_TRUE(first.take(GestureUse::HandOff));
    EXPECT_FALSE(again.take(GestureUse::HandOff)) << "a script acting many times on one press";
    EXPECT_FALSE(first.take(GestureUse::HandOff));
    // The same press still buys one of each other use.
    EXPECT_TRUE(again.take(GestureUse::PageDownload));
    EXPECT_FALSE(first.take(GestureUse::PageDownload));
    EXPECT_TRUE(first.take(GestureUse::Print));

    // A new press buys new ones; a ticket of an older press is worthless once a newer press was spent.
    gestures->note_press();
    GestureTicket second = gestures->ticket_for(true);
    gestures->note_press();
    GestureTicket third = gestures->ticket_for(true);
    EXPECT_TRUE(third.take(GestureUse::HandOff));
    EXPECT_FALSE(second.take(GestureUse::HandOff));
    EXPECT_TRUE(second.take(GestureUse::PageDownload));
}

TEST(UserGestures, LaterStepsOfALoadKeepTheirNavigationsPress) {
    auto gestures = UserGestures::create();
    gestures->note_press();
    gestures->remember("https://a.example/file", gestures->ticket_for(true));
    gestures->remember("https://b.example/none", gestures->ticket_for(false));
    EXPECT_FALSE(gestures->remembered("https://b.example/none").has_press());
    EXPECT_FALSE(gestures->remembered("https://c.example/never").has_press());
    for (int i = 0; i < 100; ++i) gestures->remember("https://flood.example/" + std::to_string(i), gestures->ticket_for(true));
    EXPECT_FALSE(gestures->remembered("https://a.example/file").has_press()) << "only the latest few are kept";
    GestureTicket kept = gestures->remembered("https://flood.example/99");
    EXPECT_TRUE(kept.take(GestureUse::PageDownload));
    EXPECT_FALSE(gestures->remembered("https://flood.example/98").take(GestureUse::PageDownload));
}

TEST(UserGestures, ARecentPressAnswersOnlyForAMoment) {
    auto gestures = UserGestures::create();
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(gestures->recent_press(start, 5s).has_press());
    gestures->note_press(start);
    EXPECT_FALSE(gestures->recent_press(start + 5s, 5s).has_press());
    EXPECT_FALSE(gestures->recent_press(start - 1s, 5s).has_press());
    GestureTicket recent = gestures->recent_press(start + 4s, 5s);
    EXPECT_TRUE(recent.take(GestureUse::Print));
    EXPECT_FALSE(gestures->recent_press(start + 4s, 5s).take(GestureUse::Print));
}

}  // namespace
}  // namespace pellora
