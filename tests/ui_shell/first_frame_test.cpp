// The first frames of the program as a user starts it: recorded from the screen, frame by frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>

#include "config/settings_file.h"
#include "platform/gtk/engine_painting.h"
#include "support/app_scenario.h"
#include "support/test_home.h"
#include "support/waiting.h"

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

// The seven sites' fixture server, answering every page in one flat colour that nothing else in the window uses.
class MagentaSites {
public:
    MagentaSites() {
        server_.Get(R"(/.*)", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                "<!doctype html><html><body style=\"margin:0;height:100vh;background:#ff00ff\"></body></html>",
                "text/html");
        });
        const int port = server_.bind_to_any_port("127.0.0.1");
        bound_ = port > 0;
        if (bound_) {
            testing::set_fixture_site_origin("http://127.0.0.1:" + std::to_string(port));
            thread_ = std::thread([this] { server_.listen_after_bind(); });
        }
    }
    ~MagentaSites() {
        testing::set_fixture_site_origin("");
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    bool bound() const { return bound_; }

private:
    httplib::Server server_;
    std::thread thread_;
    bool bound_ = false;
};

// The program run as its own process, ended by a termination signal.
class StartedProgram {
public:
    StartedProgram() {
        char* arguments[] = {const_cast<char*>(PELLORA_TEST_PROGRAM), nullptr};
        if (::posix_spawn(&pid_, PELLORA_TEST_PROGRAM, nullptr, nullptr, arguments, environ) != 0) pid_ = -1;
    }
    ~StartedProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // A program that does not end on the signal is killed, so the test still ends.
        if (testing::eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 20s)) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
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
    // Windows the walk meets may be gone by the time it asks about them: errors on this connection are let pass,
    // and those of the toolkit's own connection (a program run in this process) go to its handler as before.
    Screen() : display_(XOpenDisplay(nullptr)) {
        watched_display = display_;
        previous_handler = XSetErrorHandler([](Display* display, XErrorEvent* error) {
            if (display == watched_display || previous_handler == nullptr) return 0;
            return previous_handler(display, error);
        });
    }
    ~Screen() {
        XSetErrorHandler(previous_handler);
        watched_display = nullptr;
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

    static inline Display* watched_display = nullptr;
    static inline XErrorHandler previous_handler = nullptr;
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

bool shows_site(const Frame& frame) {
    for (int y = 60; y < frame.height; y += 4)
        for (int x = 0; x < frame.width; x += 4)
            if (frame.at(x, y) == 0xff00ffUL) return true;
    return false;
}

// The share of the title bar band's pixels that are light.
double light_share_of_title_bar(const Frame& frame) {
    int light = 0, total = 0;
    for (int y = 8; y < 42; ++y)
        for (int x = 8; x < frame.width - 8; ++x, ++total) {
            const unsigned long pixel = frame.at(x, y);
            const unsigned red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
            if (red > 150 && green > 150 && blue > 150) ++light;
        }
    return total > 0 ? static_cast<double>(light) / total : 0;
}

// The shell's title bar is painted: most of its band shows the light shell, not the unpainted (black) window.
bool shows_title_bar(const Frame& frame) { return light_share_of_title_bar(frame) > 0.5; }

// The title bar band is painted in the dark scheme: its marks and button outlines are light on a dark bar, where
// the unpainted window is black throughout and the light scheme is light throughout.
bool shows_dark_title_bar(const Frame& frame) {
    const double share = light_share_of_title_bar(frame);
    return share > 0.005 && share < 0.25;
}

// The engine's web processes among the descendants of `pid`.
std::vector<pid_t> web_processes_below(pid_t pid) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (process, its parent)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // After the command's closing parenthesis: the state, then the parent.
        const auto end_of_name = line.rfind(')');
        if (end_of_name == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + end_of_name + 1, " %c %d", &state, &parent) == 2)
            parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<pid_t> below{pid}, web;
    for (std::size_t next = 0; next < below.size(); ++next)
        for (const auto& [process, parent] : parents)
            if (parent == below[next]) below.push_back(process);
    for (pid_t process : below) {
        std::ifstream comm("/proc/" + std::to_string(process) + "/comm");
        std::string command;
        std::getline(comm, command);
        if (command.starts_with("WebKitWebProces")) web.push_back(process);
    }
    return web;
}

// The value of `name` in the environment process `pid` started with; null when it has none.
std::optional<std::string> environment_variable_of(pid_t pid, const std::string& name) {
    std::ifstream environment("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(environment, entry, '\0');)
        if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    return std::nullopt;
}

// Whether `pid` still runs: neither gone nor a zombie waiting for its parent.
bool still_running(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    // The name stands in parentheses and may hold spaces; the state follows the closing one.
    std::string line;
    if (!std::getline(status, line)) return false;
    const auto closing = line.rfind(')');
    return closing != std::string::npos && closing + 2 < line.size() && line[closing + 2] != 'Z';
}

TEST(FirstFrame, TheShellIsOnScreenBeforeTheSiteView) {
    testing::TemporaryHome home;
    MagentaSites sites;
    ASSERT_TRUE(sites.bound());
    Screen screen;
    ASSERT_TRUE(screen.open());
    StartedProgram program;
    ASSERT_GT(program.pid(), 0);

    // Every frame is looked at until the first one that shows the site: that moment is the sentinel.
    std::optional<Frame> first_with_site;
    bool shell_seen_alone = false;
    (void)testing::eventually(
        [&] {
            if (std::optional<Frame> frame = screen.window_of(program.pid())) {
                if (shows_site(*frame))
                    first_with_site = std::move(frame);
                else
                    shell_seen_alone = shell_seen_alone || shows_title_bar(*frame);
            }
            return first_with_site.has_value();
        },
        60s, 5ms);
    ASSERT_TRUE(first_with_site) << "the site's page never showed in the window";
    EXPECT_TRUE(shows_title_bar(*first_with_site)) << "the site view was on screen without the shell's title bar";
    EXPECT_TRUE(shell_seen_alone) << "no frame showed the shell before the site";
}

// What a start showed of the scheme, watched until the dark title bar has shown for two seconds (the sentinel).
struct SchemeSeen {
    bool dark = false;
    bool light = false;
};

SchemeSeen watch_scheme(Screen& screen, const StartedProgram& program) {
    SchemeSeen seen;
    std::optional<std::chrono::steady_clock::time_point> dark_since;
    (void)testing::eventually(
        [&] {
            if (std::optional<Frame> frame = screen.window_of(program.pid())) {
                seen.light = seen.light || shows_title_bar(*frame);
                if (!dark_since && shows_dark_title_bar(*frame)) dark_since = std::chrono::steady_clock::now();
            }
            return dark_since && std::chrono::steady_clock::now() - *dark_since > 2s;
        },
        60s, 5ms);
    seen.dark = dark_since.has_value();
    return seen;
}

// A start used to draw the defaults first (the light scheme) and the stored settings a moment later.
TEST(FirstFrame, TheFirstFrameAlreadyShowsTheStoredScheme) {
    testing::TemporaryHome home;
    AppConfig stored = default_config();
    stored.dark_mode = true;
    stored.first_run_completed = true;
    stored.current_site = AiSiteId::Kimi;
    ASSERT_TRUE(save_config(config_path().value(), stored));
    Screen screen;
    ASSERT_TRUE(screen.open());
    StartedProgram program;
    ASSERT_GT(program.pid(), 0);

    const SchemeSeen seen = watch_scheme(screen, program);
    EXPECT_TRUE(seen.dark) << "the dark title bar never showed";
    EXPECT_FALSE(seen.light) << "a frame showed the light scheme although the dark one is stored";
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A start comes with the frame the start before it drew. That frame must never show once the look has changed
// (here the scheme, changed between two starts), and the page must draw the very frame it came with.
TEST(FirstFrame, AKeptFrameShowsOnlyForTheLookItWasDrawnFrom) {
    testing::TemporaryHome home;
    AppConfig stored = default_config();
    stored.first_run_completed = true;
    // Not a new home's site: the build drew no frame for this look, so the first start has one to keep.
    stored.current_site = AiSiteId::Kimi;
    ASSERT_TRUE(save_config(config_path().value(), stored));
    const std::filesystem::path kept = home.data_folder() / "startup-frame.json";
    Screen screen;
    ASSERT_TRUE(screen.open());
    {
        StartedProgram light;
        ASSERT_GT(light.pid(), 0);
        ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(kept); }, 60s))
            << "the light start kept no frame";
    }
    ASSERT_EQ(read_text(kept).find("dark-mode"), std::string::npos);

    stored.dark_mode = true;
    ASSERT_TRUE(save_config(config_path().value(), stored));
    {
        StartedProgram dark;
        ASSERT_GT(dark.pid(), 0);
        const SchemeSeen seen = watch_scheme(screen, dark);
        EXPECT_TRUE(seen.dark) << "the dark title bar never showed";
        EXPECT_FALSE(seen.light) << "the light start's frame showed in a dark start";
        ASSERT_TRUE(testing::eventually([&] { return read_text(kept).find("dark-mode") != std::string::npos; }, 60s))
            << "the dark start kept no frame of its own";
    }

    const std::string dark_frame = read_text(kept);
    const auto kept_at = std::filesystem::last_write_time(kept);
    StartedProgram again;
    ASSERT_GT(again.pid(), 0);
    const SchemeSeen seen = watch_scheme(screen, again);
    EXPECT_TRUE(seen.dark);
    EXPECT_FALSE(seen.light);
    // A start whose first frame differs from the one it came with keeps its own; this one had nothing to keep.
    EXPECT_EQ(read_text(kept), dark_frame);
    EXPECT_EQ(std::filesystem::last_write_time(kept), kept_at);
}

// The program's own build with the shell's code left out: a request for it is answered with the page, which no
// engine runs as a script, so the window only ever shows what the page came with.
AssetTable without_shell_code() {
    static const std::vector<AssetEntry> entries = [] {
        std::vector<AssetEntry> kept;
        for (const AssetEntry& entry : compiled_web_assets().entries)
            if (!entry.key.starts_with("/assets/startShell-")) kept.push_back(entry);
        return kept;
    }();
    return AssetTable{entries};
}

// A first start has no frame kept from an earlier one; the build's frame of a new home's settings shows the title
// bar all the same, before the shell's code has loaded (here: with that code never there).
TEST(FirstFrame, AFirstStartShowsTheTitleBarBeforeTheShellsCodeHasRun) {
    testing::TemporaryHome home;
    GeneratedContext context = testing::test_context();
    context.assets = without_shell_code();
    ASSERT_LT(context.assets.entries.size(), compiled_web_assets().entries.size()) << "the shell's code was not found";
    auto application = testing::make_test_application(std::move(context));
    Screen screen;
    ASSERT_TRUE(screen.open());

    bool seen = false;
    testing::run_app_scenario(*application, [&](Application&) {
        seen = testing::eventually([&] {
            const std::optional<Frame> frame = screen.window_of(::getpid());
            return frame && shows_title_bar(*frame);
        }, 60s);
    });
    EXPECT_TRUE(seen) << "a first start showed no title bar without the shell's code";
    EXPECT_FALSE(std::filesystem::exists(home.data_folder() / "startup-frame.json")) << "the shell's code ran";
}

// The choice is made before the engine starts its first web process, which inherits it.
TEST(FirstFrame, TheEnginePaintsOnTheCpuWhereOpenGlCanOnlyBeSoftware) {
    testing::TemporaryHome home;
    std::optional<std::string> expected;
    if (const char* already = std::getenv(cpu_painting_variable)) expected = already;
    else if (machine_paints_on_cpu()) expected = "1";
    StartedProgram program;
    ASSERT_GT(program.pid(), 0);
    std::vector<pid_t> web;
    ASSERT_TRUE(testing::eventually([&] { return !(web = web_processes_below(program.pid())).empty(); }, 60s))
        << "the program started no web process";
    int read = 0;
    for (pid_t process : web) {
        std::optional<std::string> value = environment_variable_of(process, cpu_painting_variable);
        // A process that ended after it was listed (the engine ends spare ones) has no environment left to read.
        if (!value && !still_running(process)) continue;
        EXPECT_EQ(value, expected);
        ++read;
    }
    EXPECT_GT(read, 0) << "every web process ended before its environment was read";
}

// Nothing answers on the test build's proxy addresses, so the start-up's proxy bring-up fails and says so in a
// toast, raised long before the first frame is drawn on a busy machine.
TEST(FirstFrame, AToastRaisedBeforeTheWindowIsDrawnIsStillSeen) {
    testing::TemporaryHome home;
    Screen screen;
    ASSERT_TRUE(screen.open());
    StartedProgram program;
    ASSERT_GT(program.pid(), 0);

    const bool seen = testing::eventually(
        [&] {
            std::optional<Frame> frame = screen.window_of(program.pid());
            return frame && shows_toast(*frame);
        },
        60s, 5ms);
    EXPECT_TRUE(seen) << "the start-up toast never showed on screen";
}

}  // namespace
}  // namespace pellora
