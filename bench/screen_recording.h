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

// The recorded part of the window as the screen showed it, 8-bit RGB rows.
struct Band {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    bool operator==(const Band&) const = default;
};

// How many pixels of two bands of the same size differ by more than `fuzz` (a share of the full level range, as
// the distance of their RGB values), as ImageMagick's `compare -metric AE -fuzz` counts them. Bands of different
// sizes differ in every pixel.
int differing_pixels(const Band& first, const Band& second, double fuzz = 0.08);

// Whether two bands show the same look: fewer than 4% of their pixels differ beyond an 8% fuzz (400 of the 10,000
// pixels of a 250 x 40 band).
bool looks_alike(const Band& first, const Band& second);

// What the recording saw of one start, in milliseconds after launch.
struct StartRecording {
    std::optional<double> window_mapped;  // the program's window first viewable on screen
    std::optional<double> first_painted;  // the recorded part first shows more than one colour
    std::optional<double> final_look;     // the first frame from which the part looks as it does at the end
    std::size_t distinct_looks = 0;       // how many times the part's look changed on the way
    bool settled = false;                 // the final look held for the whole settling time
    Band final_band;                      // that look
};

struct RecordingOptions {
    Rect area{0, 0, 250, 40};                   // the part of the window recorded: the title bar's left end
    std::chrono::milliseconds settle{3000};     // looking alike this long counts as final
    std::chrono::milliseconds deadline{30000};  // gives up after this long
    std::chrono::milliseconds interval{33};     // between two captures: 30 frames a second, as a screen recorder
    std::string frames_folder;                  // when set, every distinct look is written there (PPM)
};

// Records `area` of the first large viewable window that process `pid` maps, as the screen shows it (captured from
// the root window, so what covers the window is recorded too), from `launched` until the last frame's look has held
// for `settle` or `deadline` passed. The final look is judged from the end, as a recording is: the first frame from
// which every frame looks alike the last one. Needs $DISPLAY.
StartRecording record_start(pid_t pid, Clock::time_point launched, const RecordingOptions& options);

// Proportional set size in KiB of `pid` and every process below it (the engine's web and network processes).
std::uint64_t process_tree_pss_kib(pid_t pid);

}  // namespace bench
