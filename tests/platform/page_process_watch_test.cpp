#include "platform/page_process_watch.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using State = PageProcessState;
using Event = PageProcessEvent;

// What an end of a page's process means follows from what the host last set out to do: an end it asked for to
// load afresh is silent, one of a page it found hanging or busy is told as such, and any other end is the
// engine's reason; whatever it was, a new load runs again.
TEST(PageProcessWatch, AnEndMeansWhatTheHostLastSetOutToDo) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        State state;
        std::optional<PageProcessEnd> ended;  // of the last event
    };
    const Case cases[] = {
        {"ended to load afresh", {Event::EndForReload, Event::EndedAsAsked}, State::Gone, std::nullopt},
        {"a reload not taken, ended to load afresh",
         {Event::ReloadSent, Event::EndForReload, Event::EndedAsAsked},
         State::Gone,
         std::nullopt},
        {"ended hanging", {Event::EndUnanswering, Event::EndedAsAsked}, State::Gone, PageProcessEnd::EndedUnanswering},
        // A stale intent never swallows a later one: the hidden page's end is told and it loads when shown.
        {"ended hanging after an end for a reload that never came",
         {Event::EndForReload, Event::EndUnanswering, Event::EndedAsAsked},
         State::Gone,
         PageProcessEnd::EndedUnanswering},
        {"crashed while ended to load afresh",
         {Event::EndForReload, Event::Crashed},
         State::Gone,
         PageProcessEnd::Crashed},
        {"ended by the program unasked", {Event::EndedAsAsked}, State::Gone, PageProcessEnd::Crashed},
        {"over the engine's memory limit", {Event::OverMemoryLimit}, State::Gone, PageProcessEnd::OutOfMemory},
        {"reclaimed by the kernel",
         {Event::ReloadSent, Event::MemoryReclaimed},
         State::Gone,
         PageProcessEnd::MemoryReclaimed},
        {"a reload sent", {Event::ReloadSent}, State::ReloadAsked, std::nullopt},
        {"a reload the page answered", {Event::ReloadSent, Event::ReloadSettled}, State::Running, std::nullopt},
        {"a load after an end", {Event::Crashed, Event::LoadStarted}, State::Running, std::nullopt},
        {"a load after a reload sent", {Event::ReloadSent, Event::LoadStarted}, State::Running, std::nullopt},
        // An ended process is not ended again, and no reload waits on it.
        {"ended, then asked to end", {Event::Crashed, Event::EndUnanswering}, State::Gone, std::nullopt},
        {"ended, then a reload", {Event::Crashed, Event::ReloadSent}, State::Gone, std::nullopt},
    };
    for (const Case& each : cases) {
        PageProcessStep step;
        for (Event event : each.events) step = next_page_process_step(step.state, event);
        EXPECT_EQ(step.state, each.state) << each.name;
        EXPECT_EQ(step.ended, each.ended) << each.name;
    }
}

}  // namespace
}  // namespace pellora
