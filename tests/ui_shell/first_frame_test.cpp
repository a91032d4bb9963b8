// The first frames of the program as a user starts it: recorded from the screen, frame by frame.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "support/test_home.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macros would hide names used below.
#undef Status
#undef None

extern char** environ;

namespace pellora {
namespace {

using namespace std::chrono_literals;

// The program run as its own process, ended by a termination signal.
class StartedProgram {
public:
    StartedProgram() {
        char* arguments[] = {const_cast<char*>(PELLORA_LOOPBACK_BINARY), nullptr};
        if (::posix_spawn(&pid_, PELLORA_LOOPBACK_BINARY, nullptr, nullptr, arguments, environ) != 0) pid_ = -1;
    }
    ~StartedProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// What the screen shows of one window, captured from the root window as 0xRRGGBB pixels.
struct Frame {
    int width = 0, height = 0;
    std::vector<unsigned long> pixels;
    unsigned long at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

class Screen {
public:
    Screen() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); }
    ~Screen() {
        if (display_) XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }

    // The frame of the first large viewable window that `pid` maps, once it has one.
    std::optional<Frame> window_of(pid_t pid) {
        if (!window_) window_ = find(DefaultRootWindow(display_), pid);
        if (!window_) return std::nullopt;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, *window_, &attributes) || attributes.map_state != IsViewable)
            return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, *window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        const int width = std::min(attributes.width, DisplayWidth(display_, 0) - x);
        const int height = std::min(attributes.height, DisplayHeight(display_, 0) - y);
        if (x < 0 || y < 0 || width <= 0 || height <= 0) return std::nullopt;
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, width, height, AllPlanes, ZPixmap);
        if (image == nullptr) return std::nullopt;
        Frame frame{width, height, {}};
        frame.pixels.reserve(static_cast<std::size_t>(width) * height);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                frame.pixels.push_back(XGetPixel(image, column, row) & 0xffffff);
        XDestroyImage(image);
        return frame;
    }

private:
    std::optional<Window> find(Window parent, pid_t pid) {
        Window root = 0, parent_of = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, parent, &root, &parent_of, &children, &count)) return std::nullopt;
        std::optional<Window> found;
        const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, remaining = 0;
            unsigned char* data = nullptr;
            bool owned = false;
            if (attributes.width >= 200 && attributes.height >= 200 &&
                XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &remaining, &data) == Success &&
                data != nullptr && items == 1)
                owned = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
            if (data) XFree(data);
            found = owned ? std::optional<Window>(children[i]) : find(children[i], pid);
        }
        if (children) XFree(children);
        return found;
    }

    Display* display_;
    std::optional<Window> window_;
};

// The toast's dark blue-grey, as the screen shows it over the light shell.
bool is_toast_colour(unsigned long pixel) {
    const unsigned red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
    return red < 0x50 && green < 0x70 && blue > red && blue > 0x30;
}

bool shows_toast(const Frame& frame) {
    const int y = frame.height - 18 - 14;
    for (int x = frame.width / 2 - 30; x <= frame.width / 2 + 30; x += 3)
        if (is_toast_colour(frame.at(x, y))) return true;
    return false;
}

// Nothing answers on the test build's proxy addresses, so the start-up's proxy bring-up fails and says so in a
// toast, raised long before the first frame is drawn on a busy machine.
TEST(FirstFrame, AToastRaisedBeforeTheWindowIsDrawnIsStillSeen) {
    testing::TemporaryHome home;
    Screen screen;
    ASSERT_TRUE(screen.open());
    StartedProgram program;
    ASSERT_GT(program.pid(), 0);

    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        if (std::optional<Frame> frame = screen.window_of(program.pid())) seen = shows_toast(*frame);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(seen) << "the start-up toast never showed on screen";
}

}  // namespace
}  // namespace pellora
