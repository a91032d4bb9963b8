/*
 * Computes the page process's next state and, for an end the user is told of, its cause. Host
 * intents set states that decide what a later EndedAsAsked means; crashes and memory ends always
 * lead to Gone with their cause.
 */
#include "platform/page_process_watch.h"

namespace pellora {

PageProcessStep next_page_process_step(PageProcessState state, PageProcessEvent event) {
    using State = PageProcessState;
    const bool gone = state == State::Gone;
    const auto quietly = [](State next) { return PageProcessStep{next, std::nullopt}; };
    switch (event) {
        case PageProcessEvent::LoadStarted: return quietly(State::Running);
        // Only a running process moves to ReloadAsked; otherwise the state stays.
        case PageProcessEvent::ReloadSent: return quietly(state == State::Running ? State::ReloadAsked : state);
        case PageProcessEvent::ReloadSettled: return quietly(state == State::ReloadAsked ? State::Running : state);
        // A process that has ended is not ended again; the newest intent is what its end means.
        case PageProcessEvent::EndForReload: return quietly(gone ? state : State::EndingForReload);
        case PageProcessEvent::EndUnanswering: return quietly(gone ? state : State::EndingUnanswering);
        case PageProcessEvent::EndedAsAsked:
            if (state == State::EndingForReload) return quietly(State::Gone);
            if (state == State::EndingUnanswering) return {State::Gone, PageProcessEnd::EndedUnanswering};
            // An end with no recorded intent, such as EndedAsAsked while Running, is reported as a
            // crash.
            return {State::Gone, PageProcessEnd::Crashed};
        case PageProcessEvent::Crashed: return {State::Gone, PageProcessEnd::Crashed};
        case PageProcessEvent::OverMemoryLimit: return {State::Gone, PageProcessEnd::OutOfMemory};
        case PageProcessEvent::MemoryReclaimed: return {State::Gone, PageProcessEnd::MemoryReclaimed};
    }
    // A value outside the enumerators keeps the state.
    return quietly(state);
}

}  // namespace pellora
