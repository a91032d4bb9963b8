#include "screen_recording.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace bench {
namespace {

double ms_since(Clock::time_point launched) {
    return std::chrono::duration<double, std::milli>(Clock::now() - launched).count();
}

// Windows come and go while a program starts; a request about one that just vanished is not a failure.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Reads one 32-bit CARDINAL item; Xlib hands format-32 data back as an array of long, hence the
// unsigned long read. Returns nothing when the property is absent, of another type or not exactly
// one item.
std::optional<pid_t> window_pid(Display* display, Window window, Atom pid_atom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<pid_t> pid;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) == Success &&
        data != nullptr && type == XA_CARDINAL && format == 32 && count == 1)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

// The first viewable window at least 200 x 200 that `pid` owns, searched below `parent`.
std::optional<Window> find_window(Display* display, Window parent, pid_t pid, Atom pid_atom) {
    // Depth-first: a viewable child of at least 200 x 200 owned by the pid is taken, else its
    // subtree is searched; unviewable children and their subtrees are skipped, and the loop stops
    // at the first match.
    Window root = 0, parent_of = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parent_of, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (attributes.width >= 200 && attributes.height >= 200 && window_pid(display, children[i], pid_atom) == pid)
            found = children[i];
        else
            found = find_window(display, children[i], pid, pid_atom);
    }
    if (children) XFree(children);
    return found;
}

using Look = Band;

// Every pixel of the area, clipped to the band, is compared with the first; an area with no pixels
// counts as one colour.
bool single_colour(const Look& look, const Rect& area) {
    const std::uint8_t* first = nullptr;
    for (int row = std::max(0, area.y); row < std::min(look.height, area.y + area.height); ++row)
        for (int column = std::max(0, area.x); column < std::min(look.width, area.x + area.width); ++column) {
            const std::uint8_t* pixel = &look.rgb[(static_cast<std::size_t>(row) * look.width + column) * 3];
            if (first == nullptr)
                first = pixel;
            else if (std::memcmp(pixel, first, 3) != 0)
                return false;
        }
    return true;
}

// The part of the window as the screen shows it, or nothing when the window is not viewable now.
std::optional<Look> capture_area(Display* display, Window window, const Rect& area) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    Window root = DefaultRootWindow(display), child = 0;
    int x = 0, y = 0;
    // Converts the area's corner from window to root coordinates, since the capture is read from
    // the root window.
    if (!XTranslateCoordinates(display, window, root, area.x, area.y, &x, &y, &child)) return std::nullopt;
    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    const int screen_height = DisplayHeight(display, DefaultScreen(display));
    const int left = std::max(0, x), top = std::max(0, y);
    // x - area.x is the window's left edge on the root, so the right edge is the least of screen,
    // area and window edges. For example, a 430 px window at x = 100 with the default area gives
    // min(screen width, 350, 530) = 350.
    const int right = std::min({screen_width, x + area.width, x - area.x + attributes.width});
    const int bottom = std::min({screen_height, y + area.height, y - area.y + attributes.height});
    if (right <= left || bottom <= top) return std::nullopt;
    // Reading the root window rather than the program's window records whatever covers it, as the
    // screen shows it.
    XImage* image = XGetImage(display, root, left, top, right - left, bottom - top, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Look look{image->width, image->height, {}};
    look.rgb.reserve(static_cast<std::size_t>(look.width) * look.height * 3);
    for (int row = 0; row < image->height; ++row)
        for (int column = 0; column < image->width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            // Each channel is masked and shifted down to one byte, the three pushed in red, green,
            // blue order.
            look.rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
            look.rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
            look.rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
        }
    XDestroyImage(image);
    return look;
}

void write_ppm(const std::string& folder, std::size_t index, double at, const Look& look) {
    char name[64];
    // Index padded to three digits and time to seven characters with one decimal: index 3 at 812.5
    // ms gives "/003-00812.5ms.ppm".
    std::snprintf(name, sizeof name, "/%03zu-%07.1fms.ppm", index, at);
    std::ofstream out(folder + name, std::ios::binary);
    out << "P6\n" << look.width << " " << look.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(look.rgb.data()), static_cast<std::streamsize>(look.rgb.size()));
}

}  // namespace

int differing_pixels(const Band& first, const Band& second, double fuzz) {
    // Bands of different sizes count every pixel as differing, and at least 1, so an empty band
    // against another size still differs.
    if (first.width != second.width || first.height != second.height) return std::max(1, first.width * first.height);
    // Squared limit against squared distance avoids a square root; fuzz 0.08 is 20.4 levels, a
    // limit of about 416.
    const double limit = fuzz * 255.0 * fuzz * 255.0;
    int differing = 0;
    // The i + 2 bound stops before a trailing partial triple.
    for (std::size_t i = 0; i + 2 < first.rgb.size(); i += 3) {
        double distance = 0;
        for (std::size_t channel = 0; channel < 3; ++channel) {
            const int step = int{first.rgb[i + channel]} - int{second.rgb[i + channel]};
            distance += static_cast<double>(step * step);
        }
        if (distance > limit) ++differing;
    }
    return differing;
}

bool looks_alike(const Band& first, const Band& second) {
    const int pixels = first.width * first.height;
    // Fewer than one in 25 pixels differing is under 4%; two empty bands are never alike.
    return pixels > 0 && differing_pixels(first, second) * 25 < pixels;
}

StartRecording record_start(pid_t pid, Clock::time_point launched, const RecordingOptions& options) {
    StartRecording result;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return result;
    // The handler is set for the whole process and stays after this call returns.
    XSetErrorHandler(ignore_x_errors);
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    if (!options.frames_folder.empty()) std::filesystem::create_directories(options.frames_folder);

    struct Frame {
        double at;
        Look look;
    };
    std::vector<Frame> frames;
    std::optional<Window> window;
    // The deadline counts from launch, not from this call, so a late start of recording shortens
    // it.
    const double deadline = static_cast<double>(options.deadline.count());
    const double settle = static_cast<double>(options.settle.count());
    // Index of the first frame from which every frame looks alike the last one.
    std::size_t final_from = 0;
    while (ms_since(launched) < deadline) {
        // The next capture time is set before the work, so each interval includes the time spent
        // capturing.
        const auto next = Clock::now() + options.interval;
        // The window is searched for on every frame until found, then kept for the rest of the
        // recording.
        if (!window) window = find_window(display, DefaultRootWindow(display), pid, pid_atom);
        std::optional<Look> look = window ? capture_area(display, *window, options.area) : std::nullopt;
        const double at = ms_since(launched);
        if (look) {
            if (!result.window_mapped) result.window_mapped = at;
            if (!result.first_painted && !single_colour(*look, Rect{0, 0, look->width, look->height}))
                result.first_painted = at;
            // Each frame is compared only with the one before, so the first frame counts as one
            // distinct look and a slow drift may count as none.
            if (frames.empty() || !looks_alike(frames.back().look, *look)) {
                if (!options.frames_folder.empty()) write_ppm(options.frames_folder, result.distinct_looks, at, *look);
                ++result.distinct_looks;
            }
            // Every frame is kept, since the final look is judged again from the end on each new
            // frame.
            frames.push_back({at, std::move(*look)});
            // Judged from the end as a recording is: walk back while the frames still look like the last.
            final_from = frames.size() - 1;
            while (final_from > 0 && looks_alike(frames[final_from - 1].look, frames.back().look)) --final_from;
            // A window that never shows more than one colour never settles and runs to the
            // deadline.
            if (result.first_painted && at - frames[final_from].at >= settle) {
                result.settled = true;
                break;
            }
        }
        std::this_thread::sleep_until(next);
    }
    if (!frames.empty()) {
        // final_look is the time of the first frame of the closing alike run; final_band is the
        // last frame itself.
        result.final_look = frames[final_from].at;
        result.final_band = std::move(frames.back().look);
    }
    XCloseDisplay(display);
    return result;
}

std::uint64_t process_tree_pss_kib(pid_t pid) {
    std::map<pid_t, std::vector<pid_t>> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            // atoi gives 0 for entries that are not process ids, such as "self", and those are
            // skipped.
            const pid_t child = std::atoi(entry->d_name);
            if (child <= 0) continue;
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            // The name in parentheses may hold spaces; the parent's id follows the state after the last ')'.
            const std::size_t close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            // After the name, stat's next fields are the state letter and then the parent's id.
            rest >> state >> parent;
            children[parent].push_back(child);
        }
        ::closedir(proc);
    }
    std::uint64_t total = 0;
    // A stack walk from pid down the map; a process whose smaps_rollup cannot be read adds
    // nothing.
    std::vector<pid_t> pending{pid};
    while (!pending.empty()) {
        const pid_t current = pending.back();
        pending.pop_back();
        std::ifstream rollup("/proc/" + std::to_string(current) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);)
            if (line.rfind("Pss:", 0) == 0) total += std::strtoull(line.c_str() + 4, nullptr, 10);
        for (pid_t child : children[current]) pending.push_back(child);
    }
    return total;
}

}  // namespace bench
