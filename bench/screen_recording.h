// Start-up as the user sees it: frames of the screen recorded while a program starts, and the memory of the
// process tree it ends up as.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The recorded band of the window as the screen showed it, 8-bit RGB rows.
struct Band {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    bool operator==(const Band&) const = default;
};

// Whether two bands show the same thing: equal but for a few pixels that differ by a few levels.
bool looks_alike(const Band& first, const Band& second);

// What the recording saw of one start, in milliseconds after launch.
struct StartRecording {
    std::optional<double> window_mapped;  // the program's window first viewable on screen
    std::optional<double> first_painted;  // the title bar region first shows more than one colour
    std::optional<double> final_look;     // the title bar region reached the look it kept until the end
    std::size_t distinct_looks = 0;       // how many times the region's look changed on the way
    bool settled = false;                 // the final look held for the whole settling time
    Band final_band;                      // that look, with the masked part cleared
};

struct RecordingOptions {
    int band_height = 60;                                  // the top of the window that is recorded
    std::chrono::milliseconds settle{3000};                // unchanged this long counts as final
    std::chrono::milliseconds deadline{30000};             // gives up after this long
    std::chrono::milliseconds interval{8};                 // between two captures
    std::string frames_folder;                             // when set, every distinct look is written there (PPM)
    // A part of the band (window coordinates) whose pixels are left out of the comparison; only whether it shows
    // anything at all counts.
    std::optional<Rect> mask;
};

// Records the top `band_height` pixels of the first large viewable window that process `pid` maps, as the screen
// shows them (captured from the root window, so what covers the window is recorded too), from `launched` until
// the look has held for `settle` or `deadline` passed. Needs $DISPLAY.
StartRecording record_start(pid_t pid, Clock::time_point launched, const RecordingOptions& options);

// Proportional set size in KiB of `pid` and every process below it (the engine's web and network processes).
std::uint64_t process_tree_pss_kib(pid_t pid);

}  // namespace bench
