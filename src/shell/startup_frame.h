#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "platform/result.h"

namespace pellora {

// The web UI's first frame as it was drawn at an earlier start. The next start with the same look serves it
// inside the page, so the engine paints the shell before the page's code has loaded; that code then draws the
// same frame over it. A start with no such frame (the very first) is served the frame the build drew for its look,
// when it drew one. Safe from any thread.
class StartupFrames {
public:
    // Frames are kept in `file`; without one nothing is kept or served. `bundled` is the build's
    // startup-frame.json, {"frames": [{"look": {...}, "html": "..."}]}; what is not such a record is left out.
    explicit StartupFrames(std::optional<std::filesystem::path> file, std::string_view bundled = {});

    // `page` with the kept frame inside its root, when that frame was drawn from this very page and from settings
    // that look like `config`, else with the build's frame of that look; `page` as it is otherwise. Remembers the
    // look, for `keep`.
    std::string serve(std::string page, const AppConfig& config);

    // Keeps `html` as the frame of the look last served.
    Status keep(std::string_view html);

private:
    struct BundledFrame {
        nlohmann::json look;
        std::string html;
    };
    // The build's frames from their record (startup-frame.json); none when it is not one.
    static std::vector<BundledFrame> read_bundled(std::string_view record);

    std::optional<std::filesystem::path> file_;
    std::vector<BundledFrame> bundled_;
    std::mutex lock_;
    std::string served_look_;
};

// What the first frame is drawn from: the page itself and the settings the shell shows before anything else.
std::string startup_look(std::string_view page, const AppConfig& config);

// Where the frame is kept: $XDG_DATA_HOME/<identifier>/startup-frame.json; none when unresolvable.
std::optional<std::filesystem::path> startup_frame_file();

}  // namespace pellora
