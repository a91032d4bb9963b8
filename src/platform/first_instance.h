#pragma once

#include <chrono>
#include <string>

namespace pellora {

// What the program that already runs for this home said when a later start asked it to show its window.
enum class FirstInstanceAnswer {
    BroughtToFront,
    // No session bus, or the first program is not on it: it cannot be asked.
    Unreachable,
    // It is on the bus but did not answer in time (stopped, or its main loop hangs). The request stays queued, so
    // it still comes to the front once it runs again.
    NotAnswering,
};

// Asks the program registered as `application_id` on the session bus to bring its window up, waiting `limit` at
// most, however the bus or that program behaves. A program that is still starting registers within the limit.
// Any thread.
FirstInstanceAnswer ask_first_instance_to_show(const std::string& application_id, std::chrono::milliseconds limit);

}  // namespace pellora
