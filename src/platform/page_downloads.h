#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pellora {

// How an AI view hands its page's downloads over. Both run on the main thread and must answer at once.
struct PageDownloadHooks {
    // A download began in the view or one of its pop-ups: the path to save it at, or none to cancel the engine's
    // own download. `proposed` holds the name the engine offers.
    std::function<std::optional<std::filesystem::path>(const std::string& url, const std::filesystem::path& proposed)>
        started;
    // A download that the view was allowed to save has ended; `final_path` is where the engine says it went.
    std::function<void(const std::string& url, const std::optional<std::filesystem::path>& final_path, bool success)>
        finished;
};

// One cookie a view would send to an address.
struct PageCookie {
    std::string name;
    std::string value;
};

}  // namespace pellora
