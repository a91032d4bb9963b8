#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "rules/user_gestures.h"

namespace pellora {

// How an AI view hands its page's downloads over. The hooks are called on the main thread and return at once.
struct PageDownloadHooks {
    // Receives the path to save a download at, or none to cancel the engine's own download. Called exactly once,
    // from any thread; the engine holds the download until then.
    using Answer = std::function<void(std::optional<std::filesystem::path> target)>;
    // A download began in the view or one of its pop-ups. `suggested_name` is the name the engine offers and
    // `gesture` the user's press the engine says started it, if any.
    std::function<void(const std::string& url, const std::string& suggested_name, const GestureTicket& gesture,
                       Answer answer)>
        started;
    // A download that the view was allowed to save has ended; `final_path` is where the engine says it went.
    std::function<void(const std::string& url, const std::optional<std::filesystem::path>& final_path, bool success)>
        finished;
    // The most the engine may save of one download; past it the download stops and ends as failed.
    std::uint64_t saved_size_limit = std::numeric_limits<std::uint64_t>::max();
};

// One cookie a view would send to an address.
struct PageCookie {
    std::string name;
    std::string value;
};

}  // namespace pellora
