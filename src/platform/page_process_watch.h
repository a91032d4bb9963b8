#pragma once

#include <cstdint>
#include <optional>

#include "platform/page_process.h"

namespace pellora {

// Where a site view's page process stands, as the view's host sees it. One state at a time: what the host last
// set out to do is what an end of the process means.
enum class PageProcessState : std::uint8_t {
    Running,            // it runs the view's page
    ReloadAsked,        // a reload was sent and waits for the page to take it
    EndingForReload,    // the host ends it to load the page afresh in a new one
    EndingUnanswering,  // the host ends a page that hangs, or a hidden one that keeps the processor busy
    Gone,               // it ended: the view shows nothing until it loads again
};

// What happens to a view's page process.
enum class PageProcessEvent : std::uint8_t {
    LoadStarted,      // a process took a load: a new one, or the one asked to reload
    ReloadSent,       // the host asked the page to reload
    ReloadSettled,    // the page answered since the reload: what it does with it is its own business
    EndForReload,     // the host ends the process to load the page afresh
    EndUnanswering,   // the host ends a page that hangs, or a hidden one that keeps the processor busy
    EndedAsAsked,     // the process ended because the program asked the engine to end it
    Crashed,          // it crashed or was killed
    OverMemoryLimit,  // the engine ended it for using too much memory
    MemoryReclaimed,  // the kernel ended it when memory ran out
};

struct PageProcessStep {
    PageProcessState state = PageProcessState::Running;
    // An end the user is told of and the view recovers from; none for an end the host asked for to load afresh.
    std::optional<PageProcessEnd> ended;
};

// The one transition of a view's page process.
PageProcessStep next_page_process_step(PageProcessState state, PageProcessEvent event);

}  // namespace pellora
