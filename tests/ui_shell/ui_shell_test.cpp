#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <sstream>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include "config/ai_sites.h"
#include "config/settings_file.h"
#include "platform/ai_view_host.h"
#include "platform/main_window_control.h"
#include "support/app_scenario.h"
#include "support/display_fixture.h"
#include "support/loopback_server.h"
#include "support/test_home.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macros would hide names used below.
#undef Status
#undef None

namespace pellora {
namespace {

using namespace std::chrono_literals;
using testing::activate_main_window;
using testing::click;
using testing::element_at;
using testing::eventually;
using testing::paint_limit;
using testing::shell;
using testing::start_limit;
using testing::wait_for_value;

nlohmann::json js(Desktop& desktop, const std::string& script) {
    auto value = desktop.evaluate_in_view("main", script);
    return value.ok() ? value.value() : nlohmann::json(value.error());
}

ViewPlacement placement(Application& app, const std::string& label) {
    auto found = app.desktop().ai_views()->view_placement(label);
    return found.ok() ? found.value() : ViewPlacement{};
}

std::string placement_text(const ViewPlacement& view) {
    return std::to_string(view.x) + "," + std::to_string(view.y) + " " + std::to_string(view.width) + "x" +
           std::to_string(view.height) + (view.visible ? " visible" : " hidden");
}

// Where the shell says an AI view belongs: the frame below the title bar, 4 px from the window edges.
std::array<int, 4> frame_bounds(Desktop& desktop) {
    auto value = js(desktop, R"(
        const rect = document.querySelector('.webview-frame').getBoundingClientRect();
        const x = Math.max(rect.x, 4), y = Math.max(rect.y, 54);
        return [x, y, Math.min(rect.right, innerWidth - 4) - x, Math.min(rect.bottom, innerHeight - 4) - y];)");
    if (!value.is_array()) return {0, 0, 0, 0};
    return {value[0].get<int>(), value[1].get<int>(), value[2].get<int>(), value[3].get<int>()};
}

bool shows_at(Application& app, const std::string& label, const std::array<int, 4>& bounds) {
    ViewPlacement view = placement(app, label);
    return view.visible && view.x == bounds[0] && view.y == bounds[1] && view.width == bounds[2] &&
           view.height == bounds[3];
}

std::string title_of(Desktop& desktop, const std::string& label) {
    auto title = desktop.evaluate_in_view(label, "return document.title");
    return title.ok() && title.value().is_string() ? title.value().get<std::string>() : "";
}

// The web UI's timers of the edge dock, seen from the page: the delayed hide (600 ms) is held back until the test
// fires it, and the rounds of the pointer watch (every 150 ms) are counted. The page looks its timer functions
// up when it calls them, so wrapping them takes effect at once.
class PageTimers {
public:
    static constexpr int hide_delay_ms = 600;
    static constexpr int watch_ms = 150;

    explicit PageTimers(Desktop& desktop) : desktop_(desktop) {
        EXPECT_EQ(js(desktop_, R"(
            const realSet = window.setTimeout.bind(window), realClear = window.clearTimeout.bind(window);
            const timers = window.__dockTimers = { watchRounds: 0, held: new Map(), nextHeld: -1 };
            window.setTimeout = (work, delay, ...rest) => {
              if (delay === )" + std::to_string(hide_delay_ms) + R"() {
                const id = timers.nextHeld--;
                timers.held.set(id, () => work(...rest));
                return id;
              }
              if (delay === )" + std::to_string(watch_ms) + R"()
                return realSet(() => { timers.watchRounds += 1; work(...rest); }, delay);
              return realSet(work, delay, ...rest);
            };
            window.clearTimeout = (id) => { if (!timers.held.delete(id)) realClear(id); };
            return true;)"),
                  true);
    }

    int held_hides() {
        auto count = js(desktop_, "return window.__dockTimers.held.size");
        return count.is_number() ? count.get<int>() : -1;
    }

    void fire_held_hides() {
        (void)js(desktop_, R"(
            const held = [...window.__dockTimers.held.values()];
            window.__dockTimers.held.clear();
            held.forEach((work) => work());
            return null;)");
    }

    // Waits until `count` more rounds of the pointer watch have run.
    void wait_for_watch_rounds(int count) {
        const auto start = js(desktop_, "return window.__dockTimers.watchRounds");
        ASSERT_TRUE(start.is_number());
        const int until = start.get<int>() + count;
        EXPECT_TRUE(eventually([&] {
            const auto rounds = js(desktop_, "return window.__dockTimers.watchRounds");
            return rounds.is_number() && rounds.get<int>() >= until;
        })) << "the pointer watch stopped";
    }

private:
    Desktop& desktop_;
};

// The toast's time, held back in the page until the test lets it run out: on a busy machine its 2.6 s can pass
// before the test has looked at the screen. The page looks setTimeout up when it calls it.
class HeldToastTime {
public:
    static constexpr int toast_ms = 2600;

    explicit HeldToastTime(Desktop& desktop) : desktop_(desktop) {
        EXPECT_EQ(js(desktop_, R"(
            const realSet = window.setTimeout.bind(window), realClear = window.clearTimeout.bind(window);
            const held = window.__heldToastTimes = new Map();
            let next = -1;
            window.setTimeout = (work, delay, ...rest) => {
              if (delay !== )" + std::to_string(toast_ms) + R"() return realSet(work, delay, ...rest);
              const id = next--;
              held.set(id, () => work(...rest));
              return id;
            };
            window.clearTimeout = (id) => { if (!held.delete(id)) realClear(id); };
            return true;)"),
                  true);
    }

    // Lets the held times run out, once the toast has started one.
    void run_out() {
        EXPECT_TRUE(eventually([&] { return js(desktop_, "return window.__heldToastTimes.size") == 1; }))
            << "the toast started no time of its own";
        (void)js(desktop_, R"(
            const held = [...window.__heldToastTimes.values()];
            window.__heldToastTimes.clear();
            held.forEach((work) => work());
            return null;)");
    }

private:
    Desktop& desktop_;
};

// The shell is up: settings loaded, the first site shown, the start-up toast gone.
void wait_until_settled(Application& app, const std::string& site) {
    Desktop& desktop = app.desktop();
    ASSERT_TRUE(eventually([&] { return title_of(desktop, "ai-" + site) == site; }, start_limit))
        << "the view shows " << js(desktop, "return document.querySelector('main')?.dataset.currentAi ?? null").dump()
        << "; the view's address: " << [&] {
               auto url = app.desktop().ai_views() ? app.desktop().ai_views()->view_url("ai-" + site)
                                                   : Result<std::string>(Error{"no view host"});
               return url.ok() ? url.value() : url.error();
           }();
    // The start-up toast's time starts once the window has drawn it.
    ASSERT_TRUE(eventually([&] { return js(desktop, "return document.querySelector('.toast-host') === null") == true; },
                           start_limit));
    ASSERT_TRUE(eventually([&] { return shows_at(app, "ai-" + site, frame_bounds(desktop)); }))
        << placement_text(placement(app, "ai-" + site));
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string now_text() {
    std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&now));
    return text;
}

// One pixel of the screen as 0xRRGGBB.
unsigned long screen_pixel(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 0;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
    if (image) XDestroyImage(image);
    XCloseDisplay(display);
    return pixel;
}

// The X id of the main window: the viewable toplevel titled "Pellora".
std::string main_window_id() {
    std::istringstream ids(shell("xdotool search --name '^Pellora$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);)
        if (shell("xwininfo -id " + id).find("IsViewable") != std::string::npos) return id;
    return "";
}

WindowFrame window_frame(Application& app) {
    auto frame = app.desktop().window_control()->outer_frame();
    return frame.ok() ? frame.value() : WindowFrame{};
}

// Moves the real pointer onto the middle of the element and clicks it.
void pointer_click(Application& app, const std::string& selector) {
    auto centre = js(app.desktop(), "const rect = document.querySelector(" + nlohmann::json(selector).dump() +
                                        ")?.getBoundingClientRect(); return rect ? [Math.round(rect.x + rect.width / 2), "
                                        "Math.round(rect.y + rect.height / 2)] : null;");
    ASSERT_TRUE(centre.is_array()) << selector;
    const WindowFrame frame = window_frame(app);
    shell("xdotool mousemove " + std::to_string(frame.x + centre[0].get<int>()) + " " +
          std::to_string(frame.y + centre[1].get<int>()) + " click 1");
}

// Every case: a temporary home, the seven sites' fixture pages, and the program with the web UI.
using UiShell = testing::DisplayFixture;

TEST_F(UiShell, PicksSitesFromTheDockAndComesBackToTheSamePage) {
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_until_settled(app, "deepseek");
        // The web UI opens the start page of the native table's row on the origin the test serves the sites from.
        auto url = app.desktop().ai_views()->view_url("ai-deepseek");
        ASSERT_TRUE(url.ok());
        EXPECT_EQ(ai_site(AiSiteId::Deepseek).url, "https://chat.deepseek.com/");
        EXPECT_EQ(url.value(), testing::fixture_site_origin() + "/deepseek/");
        ASSERT_TRUE(desktop.evaluate_in_view("ai-deepseek", "window.marker = 42; return null;").ok());

        // Opening the drawer moves the view aside by the drawer's width.
        auto bounds = frame_bounds(desktop);
        click(desktop, element_at(".current-ai"));
        EXPECT_TRUE(eventually([&] {
            return shows_at(app, "ai-deepseek", {bounds[0] + 72, bounds[1], bounds[2] - 72, bounds[3]});
        })) << placement_text(placement(app, "ai-deepseek"));

        click(desktop, element_at(".vertical-floating-dock button[aria-label='Kimi']"));
        EXPECT_TRUE(eventually([&] { return title_of(desktop, "ai-kimi") == "kimi"; }, start_limit));
        EXPECT_TRUE(eventually([&] { return shows_at(app, "ai-kimi", frame_bounds(desktop)); }))
            << placement_text(placement(app, "ai-kimi"));
        EXPECT_FALSE(placement(app, "ai-deepseek").visible);
        EXPECT_EQ(js(desktop, "return document.querySelector('main').dataset.currentAi"), "kimi");
        EXPECT_EQ(js(desktop, "return document.querySelector('nav.drawer').dataset.open"), "false");

        click(desktop, element_at(".current-ai"));
        click(desktop, element_at(".vertical-floating-dock button[aria-label='DeepSeek']"));
        EXPECT_TRUE(eventually([&] { return shows_at(app, "ai-deepseek", frame_bounds(desktop)); }))
            << placement_text(placement(app, "ai-deepseek"));
        EXPECT_FALSE(placement(app, "ai-kimi").visible);
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", "return window.marker").value(), 42);

        // Each choice was saved and counted.
        EXPECT_TRUE(eventually([&] {
            AppConfig saved = load_config();
            return saved.current_site == AiSiteId::Deepseek && saved.usage_events.size() == 2;
        }));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(UiShell, ShowsTheLoadingPlaceholderForASlowSiteAndPreloadsWhenIdle) {
    {
        AppConfig config = default_config();
        config.first_run_completed = true;
        // Qwen was used lately, so it is preloaded once DeepSeek is shown.
        config.usage_events.push_back({AiSiteId::Qwen, now_text()});
        ASSERT_TRUE(save_config(config_path().value(), config));
    }
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_until_settled(app, "deepseek");
        // A preload starts a view as the start did the first.
        EXPECT_TRUE(eventually([&] { return title_of(desktop, "ai-qwen") == "qwen"; }, start_limit));
        EXPECT_FALSE(placement(app, "ai-qwen").visible);
        EXPECT_TRUE(placement(app, "ai-deepseek").visible);

        sites.hold("doubao");
        click(desktop, element_at(".vertical-floating-dock button[aria-label='豆包']"));
        EXPECT_TRUE(eventually([&] {
            return js(desktop, "return document.querySelector('.webview-placeholder')?.getAttribute('aria-label')") ==
                   "正在加载 豆包";
        }));
        // Both views step aside while the placeholder shows (the hide travels to the native side after the page
        // has drawn the placeholder, so it is waited for; the placeholder is read after it).
        EXPECT_TRUE(eventually([&] {
            return !placement(app, "ai-deepseek").visible && !placement(app, "ai-doubao").visible &&
                   js(desktop, "return document.querySelector('.webview-placeholder')?.getAttribute('aria-label')") ==
                       "正在加载 豆包";
        })) << placement_text(placement(app, "ai-deepseek"));
        sites.release("doubao");
        EXPECT_TRUE(eventually([&] { return shows_at(app, "ai-doubao", frame_bounds(desktop)); }, start_limit))
            << placement_text(placement(app, "ai-doubao"));
        EXPECT_TRUE(eventually([&] { return js(desktop, "return document.querySelector('.webview-placeholder') === null") == true; }));
        EXPECT_EQ(title_of(desktop, "ai-doubao"), "doubao");

        // A preloaded site shows without the placeholder.
        click(desktop, element_at(".vertical-floating-dock button[aria-label='通义千问']"));
        EXPECT_EQ(js(desktop, "return document.querySelector('.webview-placeholder') === null"), true);
        EXPECT_TRUE(eventually([&] { return shows_at(app, "ai-qwen", frame_bounds(desktop)); }))
            << placement_text(placement(app, "ai-qwen"));
    });
    EXPECT_EQ(code, 0);
}

// A config.json damaged in one value starts with everything else it held, and the page says what was set aside
// and where the copy lies; the next start finds the repaired file and says nothing.
TEST_F(UiShell, ADamagedSettingsFileIsToldAboutAndTheRestOfItKept) {
    const std::filesystem::path path = config_path().value();
    {
        AppConfig config = default_config();
        config.first_run_completed = true;
        config.current_site = AiSiteId::Kimi;
        config.proxy_updated_at = "2026-01-01T00:00:00Z";
        ASSERT_TRUE(save_config(path, config));
        std::string text = read_text(path);
        text.replace(text.find("2026-01-01"), 1, "\xFF");
        write_text(path, text);
    }
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_TRUE(eventually(
            [&] {
                const auto toast = js(desktop, "return document.querySelector('.toast-host')?.textContent ?? null");
                return toast.is_string() && toast.get<std::string>().find("config.json.bad") != std::string::npos &&
                       toast.get<std::string>().find("节点更新时间") != std::string::npos;
            },
            start_limit));
        wait_until_settled(app, "kimi");
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::exists(path.string() + ".bad"));
    AppConfig kept = load_config(path);
    EXPECT_EQ(kept.current_site, AiSiteId::Kimi);
    EXPECT_EQ(kept.proxy_updated_at, std::nullopt);
    EXPECT_FALSE(load_config_reporting(path).unusable_file_present);
}

TEST_F(UiShell, AToastStaysVisibleAboveTheShownSiteAndPinToggles) {
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_until_settled(app, "deepseek");
        const std::string id = main_window_id();
        ASSERT_FALSE(id.empty());
        HeldToastTime toast_time(desktop);

        click(desktop, element_at(".pin-toggle"));
        ASSERT_TRUE(eventually([&] { return js(desktop, "return document.querySelector('.toast-host')?.textContent") == "窗口已置顶"; }));
        EXPECT_EQ(js(desktop, "return document.querySelector('.pin-toggle').getAttribute('aria-label')"),
                  "窗口已置顶，点击取消");
        EXPECT_TRUE(eventually([&] { return shell("xprop -id " + id + " _NET_WM_STATE").find("ABOVE") != std::string::npos; }));

        // The view steps aside: its bottom edge stays above the toast.
        auto toast = js(desktop, R"(
            const rect = document.querySelector('.toast-host').getBoundingClientRect();
            return [rect.left, rect.top, rect.right];)");
        ASSERT_TRUE(toast.is_array());
        const int toast_left = toast[0].get<int>(), toast_top = toast[1].get<int>();
        const int toast_right = toast[2].get<int>();
        ASSERT_TRUE(eventually([&] {
            ViewPlacement view = placement(app, "ai-deepseek");
            return view.visible && view.y + view.height <= toast_top;
        })) << placement_text(placement(app, "ai-deepseek"));

        // On screen the page stays in place above the toast once the engine has painted the shorter view, while
        // the toast still shows (read after the pixel, so the pixel was taken with the toast up).
        const WindowFrame frame = window_frame(app);
        const int above_x = frame.x + (toast_left + toast_right) / 2, above_y = frame.y + toast_top - 30;
        EXPECT_TRUE(eventually([&] {
            return screen_pixel(above_x, above_y) == 0xff00ffUL &&
                   js(desktop, "return document.querySelector('.toast-host') !== null") == true;
        })) << std::hex << screen_pixel(above_x, above_y);

        // Once the toast has gone the view takes the whole frame again.
        toast_time.run_out();
        EXPECT_TRUE(eventually([&] { return js(desktop, "return document.querySelector('.toast-host') === null") == true; }));
        EXPECT_TRUE(eventually([&] { return shows_at(app, "ai-deepseek", frame_bounds(desktop)); }));

        click(desktop, element_at(".pin-toggle"));
        EXPECT_TRUE(eventually([&] { return js(desktop, "return document.querySelector('.toast-host')?.textContent") == "已取消置顶"; }));
        EXPECT_TRUE(eventually([&] { return shell("xprop -id " + id + " _NET_WM_STATE").find("ABOVE") == std::string::npos; }));
    });
    EXPECT_EQ(code, 0);
}

extern "C" char** environ;

// The X window's place on screen: x, y, width, height.
std::array<int, 4> screen_geometry(const std::string& id) {
    std::istringstream lines(shell("xdotool getwindowgeometry --shell " + id));
    std::array<int, 4> geometry{0, 0, 0, 0};
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find('=');
        if (at == std::string::npos) continue;
        const std::string key = line.substr(0, at);
        const int value = std::atoi(line.c_str() + at + 1);
        if (key == "X") geometry[0] = value;
        if (key == "Y") geometry[1] = value;
        if (key == "WIDTH") geometry[2] = value;
        if (key == "HEIGHT") geometry[3] = value;
    }
    return geometry;
}

bool is_toast_colour(unsigned long pixel) {
    const int red = static_cast<int>((pixel >> 16) & 0xff), green = static_cast<int>((pixel >> 8) & 0xff),
              blue = static_cast<int>(pixel & 0xff);
    return red < 0x50 && green < 0x70 && blue > red && blue > 0x30;
}

// The screenshot is taken of the program run as its own process, exactly as a user starts it.
TEST_F(UiShell, AToastIsSeenOnScreenWhileASiteIsShown) {
    shell("xdotool mousemove 5 5");
    const char* program = PELLORA_TEST_PROGRAM;
    char* arguments[] = {const_cast<char*>(program), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, arguments, environ), 0);

    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = main_window_id()).empty(); }, start_limit));
    std::array<int, 4> window{};
    // The site's magenta page fills the frame once it has loaded.
    EXPECT_TRUE(eventually([&] {
        window = screen_geometry(id);
        return screen_pixel(window[0] + window[2] / 2, window[1] + window[3] / 2) == 0xff00ffUL;
    }, start_limit));

    // The pin button (second of the five window tools) answers with a toast.
    const int pin_x = window[0] + window[2] - 8 - 170 + 35 + 15, pin_y = window[1] + 7 + 15;
    shell("xdotool mousemove " + std::to_string(pin_x) + " " + std::to_string(pin_y) + " click 1 mousemove 5 5");
    const int toast_y = window[1] + window[3] - 18 - 14;
    bool seen = eventually([&] {
        for (int x = window[0] + window[2] / 2 - 30; x <= window[0] + window[2] / 2 + 30; x += 3)
            if (is_toast_colour(screen_pixel(x, toast_y))) return true;
        return false;
    }, paint_limit);
    EXPECT_TRUE(seen) << std::hex << screen_pixel(window[0] + window[2] / 2, toast_y);
    // The page stays in sight above the toast.
    EXPECT_EQ(screen_pixel(window[0] + window[2] / 2, window[1] + 200), 0xff00ffUL);

    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST_F(UiShell, ResizesFromABorderAndTheViewFollows) {
    int code = run([&](Application& app) {
        wait_until_settled(app, "deepseek");
        // The window surface's blur, which comes only after the first frame, is there once the shell has settled.
        const char* const surface_blur = "return getComputedStyle(document.querySelector('main.app')).backdropFilter";
        EXPECT_TRUE(eventually([&] { return js(app.desktop(), surface_blur) == "blur(30px) saturate(1.18)"; }))
            << js(app.desktop(), surface_blur);
        WindowFrame before = window_frame(app);
        const int edge_x = before.x + static_cast<int>(before.width) - 3;
        const int middle_y = before.y + static_cast<int>(before.height) / 2;
        shell("xdotool mousemove " + std::to_string(edge_x) + " " + std::to_string(middle_y) +
              " mousedown 1 sleep 0.2 mousemove " + std::to_string(edge_x + 30) + " " + std::to_string(middle_y) +
              " sleep 0.1 mousemove " + std::to_string(edge_x + 60) + " " + std::to_string(middle_y) +
              " sleep 0.2 mouseup 1");
        EXPECT_TRUE(eventually([&] { return window_frame(app).width >= before.width + 40; }))
            << window_frame(app).width;
        EXPECT_TRUE(eventually([&] {
            ViewPlacement view = placement(app, "ai-deepseek");
            return view.visible && view.width == static_cast<int>(window_frame(app).width) - 8;
        })) << placement_text(placement(app, "ai-deepseek"));
    });
    EXPECT_EQ(code, 0);
}

// The window minimised from its button comes back by the tray, as a taskbar activates it, or by the shortcut; each
// time the shown site then follows a resize and a maximise, and a site opened later takes the window's size too.
TEST_F(UiShell, AfterAMinimiseTheSiteFollowsTheWindowAgain) {
    {
        AppConfig config = default_config();
        config.shortcut = "Ctrl+Alt+P";
        ASSERT_TRUE(save_config(config_path().value(), config));
    }
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_until_settled(app, "deepseek");
        MainWindowControl& control = *desktop.window_control();
        const std::string id = main_window_id();
        ASSERT_FALSE(id.empty());
        auto minimised = [&] { return shell("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos; };
        auto follows = [&](const std::string& site) { return shows_at(app, "ai-" + site, frame_bounds(desktop)); };

        int width = 500;
        for (const std::string way : {"the tray", "an activation", "the shortcut"}) {
            SCOPED_TRACE(way);
            click(desktop, element_at(".window-tools button[aria-label='最小化到任务栏']"));
            ASSERT_TRUE(eventually(minimised));
            if (way == "the tray") {
                Status shown = control.activate_tray_item("show_hide");
                ASSERT_TRUE(shown.ok()) << shown.error();
            }
            if (way == "an activation") shell("xdotool windowactivate " + id);
            if (way == "the shortcut") shell("xdotool key ctrl+alt+p");
            ASSERT_TRUE(eventually([&] { return !minimised(); }));

            width += 40;
            shell("xdotool windowsize " + id + " " + std::to_string(width) + " 640");
            EXPECT_TRUE(eventually([&] { return static_cast<int>(window_frame(app).width) == width; }))
                << window_frame(app).width;
            EXPECT_TRUE(eventually([&] { return follows("deepseek"); }))
                << placement_text(placement(app, "ai-deepseek"));

            click(desktop, element_at(".window-tools button[aria-label='最大化窗口']"));
            EXPECT_TRUE(eventually([&] { return window_frame(app).width == 1920; })) << window_frame(app).width;
            // Maximised, the frame loses its border: the view reaches the screen's edges.
            EXPECT_TRUE(eventually([&] {
                const ViewPlacement view = placement(app, "ai-deepseek");
                return view.visible && view.x == 0 && view.width == 1920 && view.y + view.height == 1080;
            })) << placement_text(placement(app, "ai-deepseek"));
            click(desktop, element_at(".window-tools button[aria-label='还原窗口']"));
            EXPECT_TRUE(eventually([&] { return static_cast<int>(window_frame(app).width) == width; }))
                << window_frame(app).width;
            EXPECT_TRUE(eventually([&] { return follows("deepseek"); }))
                << placement_text(placement(app, "ai-deepseek"));
        }

        click(desktop, element_at(".current-ai"));
        click(desktop, element_at(".vertical-floating-dock button[aria-label='Kimi']"));
        EXPECT_TRUE(eventually([&] { return follows("kimi") && placement(app, "ai-kimi").width == width - 8; }, start_limit))
            << placement_text(placement(app, "ai-kimi"));
    });
    EXPECT_EQ(code, 0);
}

// Closed to the tray with the real pointer on ✕, and back from the tray with the pointer elsewhere: the button no
// longer shows its hover face.
TEST_F(UiShell, TheCloseButtonIsNotLeftHoveredAfterAReturnFromTheTray) {
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_until_settled(app, "deepseek");
        const std::string id = main_window_id();
        ASSERT_FALSE(id.empty());
        const char* const close_hovered = "return document.querySelector('.tool.danger').matches(':hover')";
        auto viewable = [&] { return shell("xwininfo -id " + id).find("IsViewable") != std::string::npos; };
        activate_main_window();

        pointer_click(app, ".tool.danger");
        ASSERT_TRUE(eventually([&] { return !viewable(); }));
        shell("xdotool mousemove 5 5");
        Status shown = app.desktop().window_control()->activate_tray_item("show_hide");
        ASSERT_TRUE(shown.ok()) << shown.error();
        ASSERT_TRUE(eventually(viewable));
        EXPECT_EQ(wait_for_value(desktop, "main", close_hovered, false), false);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(UiShell, DocksAtTheRightEdgeAndComesBackWithThePointer) {
    {
        AppConfig config = default_config();
        config.first_run_completed = true;
        config.window.width = 430;
        config.window.height = 700;
        config.window.x = 1920 - 430;
        config.window.y = 100;
        config.window.monitor_name = "screen";
        config.window.edge = "right";
        config.window.edge_hidden = true;
        ASSERT_TRUE(save_config(config_path().value(), config));
    }
    // The pointer starts away from the strip, or the window would come out at once.
    shell("xdotool mousemove 100 100");
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_TRUE(eventually([&] { return title_of(desktop, "ai-deepseek") == "deepseek"; }, start_limit));
        auto shown = [&] { return window_frame(app).x == 1920 - 430; };
        auto hidden = [&] { return window_frame(app).x > 1920 - 430; };
        auto move = [&](int x, int y) { shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)); };
        // Points of the window by its own coordinates: hiding may also move it vertically.
        auto title_bar = [&] { return window_frame(app).y + 25; };
        auto page = [&] { return window_frame(app).y + 400; };

        PageTimers timers(desktop);

        // Onto the strip left on screen, level with the AI page rather than the title bar: the first wake after the
        // start comes through the whole strip.
        move(1917, page());
        ASSERT_TRUE(eventually(shown)) << window_frame(app).x;
        EXPECT_TRUE(eventually([] { return !load_config().window.edge_hidden; }));

        // Working in the AI page is not leaving the window: two rounds of the pointer watch that began after
        // the move have found it inside and started no hide.
        move(1920 - 215, page());
        timers.wait_for_watch_rounds(2);
        EXPECT_EQ(timers.held_hides(), 0);
        EXPECT_TRUE(shown()) << window_frame(app).x;

        // Leaving from the AI page hides it after the delay.
        move(300, page());
        ASSERT_TRUE(eventually([&] { return timers.held_hides() == 1; })) << "leaving started no hide";
        timers.fire_held_hides();
        EXPECT_TRUE(eventually(hidden)) << window_frame(app).x;
        EXPECT_TRUE(eventually([] { return load_config().window.edge_hidden; }));

        // Back onto the strip: it comes out again; a return while the hide is pending cancels it.
        move(1917, title_bar());
        ASSERT_TRUE(eventually(shown)) << window_frame(app).x;
        const int bar = title_bar();
        move(1920 - 215, bar);
        move(300, bar);
        ASSERT_TRUE(eventually([&] { return timers.held_hides() == 1; })) << "leaving started no hide";
        move(1920 - 215, bar);
        EXPECT_TRUE(eventually([&] { return timers.held_hides() == 0; })) << "the return left the hide pending";
        EXPECT_TRUE(shown()) << window_frame(app).x;
        move(300, bar);
        ASSERT_TRUE(eventually([&] { return timers.held_hides() == 1; })) << "leaving started no hide";
        timers.fire_held_hides();
        EXPECT_TRUE(eventually(hidden));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(UiShell, AsksBeforeExitingAndQuitsOnlyWhenConfirmed) {
    std::atomic<int> quit_calls{0};
    application().dispatcher().replace_body("quit_app",
                                            [&](CommandContext&, const nlohmann::json&) -> Result<CommandReply> {
                                                ++quit_calls;
                                                return CommandReply(nullptr);
                                            });
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_until_settled(app, "deepseek");
        auto dialog_title = [&] {
            return js(desktop, "return document.querySelector('.confirm-dialog strong')?.textContent ?? null");
        };

        desktop.emit("request-exit-confirmation", nullptr);
        desktop.emit("request-exit-confirmation", nullptr);
        ASSERT_TRUE(eventually([&] { return dialog_title() == "退出 Pellora？"; }));
        EXPECT_EQ(js(desktop, "return document.querySelectorAll('.confirm-dialog').length"), 1);
        EXPECT_EQ(js(desktop, "return document.activeElement?.textContent"), "取消");
        // The dialog must be seen: the AI view steps off-screen while it is open.
        EXPECT_TRUE(eventually([&] { return !placement(app, "ai-deepseek").visible; }));

        (void)js(desktop, "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return null;");
        EXPECT_TRUE(eventually([&] { return dialog_title() == nullptr; }));
        EXPECT_TRUE(eventually([&] { return placement(app, "ai-deepseek").visible; }));
        EXPECT_EQ(quit_calls, 0);

        desktop.emit("request-exit-confirmation", nullptr);
        ASSERT_TRUE(eventually([&] { return dialog_title() == "退出 Pellora？"; }));
        click(desktop, element_at(".confirm-dialog-button.primary"));
        EXPECT_TRUE(eventually([&] { return quit_calls == 1; }));
        EXPECT_EQ(dialog_title(), nullptr);
    });
    EXPECT_EQ(code, 0);
}

// A download card's action waits for the shell's own dialog, which names the file and the site, starts on "取消"
// and counts only a deliberate press on its confirm button: not a scripted click, not one right after it appeared,
// not one of a burst.
TEST_F(UiShell, ADownloadCardsActionWaitsForADeliberateConfirmationInTheShell) {
    // A longer arming than the program's own second: on a busy machine the press meant to come right after the
    // dialog appears was seen to come a second later, and no gap in the burst may stretch past the quiet. The waits
    // below read the guard from the context.
    context.confirm_guard.arming = std::chrono::seconds(4);
    std::mutex mutex;
    std::vector<std::string> handed;
    for (const std::string command : {"open_download_file", "show_download_in_folder"}) {
        application().dispatcher().replace_body(
            command, [&, command](CommandContext&, const nlohmann::json& args) -> Result<CommandReply> {
                std::lock_guard lock(mutex);
                handed.push_back(command + " " + args.value("id", ""));
                return CommandReply(nullptr);
            });
    }
    const auto handed_over = [&] {
        std::lock_guard lock(mutex);
        return handed;
    };
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_until_settled(app, "deepseek");
        activate_main_window();
        auto dialog = [&] {
            return js(desktop, "const d = document.querySelector('.confirm-dialog'); return d ? "
                               "[d.querySelector('small').textContent, d.querySelector('strong').textContent, "
                               "d.querySelector('.confirm-dialog-message').textContent] : null");
        };
        const auto card = [](const std::string& id, const std::string& action, bool openable) {
            return nlohmann::json{{"id", id}, {"action", action}, {"fileName", "invoice.sh"},
                                  {"sourceLabel", "ai-kimi"}, {"openable", openable}};
        };
        // What the page sees, on its own clock: when each dialog appeared, and the user's presses.
        (void)js(desktop, R"(
            window.seen = { dialogs: [], presses: [], shift: false };
            let shown = false;
            new MutationObserver(() => {
              const now = document.querySelector(".confirm-dialog") !== null;
              if (now && !shown) window.seen.dialogs.push(performance.now());
              shown = now;
            }).observe(document.body, { childList: true, subtree: true });
            const note = (event) => {
              if (!event.isTrusted) return;
              window.seen.presses.push(performance.now());
              if (event.key === "Shift") window.seen.shift = true;
            };
            window.addEventListener("pointerdown", note, true);
            window.addEventListener("keydown", note, true);
            return null;)");
        // The user presses the confirm button once the dialog has stood its arming and the page's latest press lies
        // the quiet back; a press the page has not seen yet is waited for before any other.
        const auto confirm_deliberately = [&] {
            const std::string ready =
                "if (!document.querySelector('.confirm-dialog')) return 'closed'; const now = performance.now(); "
                "const presses = window.seen.presses; return now - window.seen.dialogs.at(-1) >= " +
                std::to_string(context.confirm_guard.arming.count()) +
                " && now - (presses.at(-1) ?? -Infinity) >= " + std::to_string(context.confirm_guard.quiet.count()) +
                " ? presses.length : -presses.length - 1;";
            int pressed = -1;  // how many presses the page had seen when the test last pressed
            return eventually(
                [&] {
                    const nlohmann::json state = js(desktop, ready);
                    if (state == "closed") return true;
                    if (state.is_number_integer() && state.get<int>() > pressed) {
                        pressed = state.get<int>();
                        pointer_click(app, ".confirm-dialog-button.primary");
                    }
                    return false;
                },
                std::chrono::seconds(20));
        };

        desktop.emit("download-card-action", card("7-1", "open", true));
        ASSERT_TRUE(eventually([&] { return dialog().is_array(); }));
        EXPECT_EQ(js(desktop, "return document.activeElement?.textContent"), "取消");
        // At once, in a burst, or by script: nothing.
        pointer_click(app, ".confirm-dialog-button.primary");
        shell("xdotool click --repeat 6 --delay 150 1");
        click(desktop, element_at(".confirm-dialog-button.primary"));
        // The sentinel: a key the user presses after those presses reaches the page while the dialog still stands.
        shell("xdotool key shift");
        const auto presses = [&] {
            return "presses after the dialog appeared, in ms: " +
                   js(desktop, "return window.seen.presses.map((p) => Math.round(p - window.seen.dialogs[0]))").dump();
        };
        ASSERT_TRUE(eventually([&] {
            return js(desktop, "return window.seen.shift || !document.querySelector('.confirm-dialog')") == true;
        })) << presses();
        SCOPED_TRACE(presses());
        EXPECT_TRUE(dialog().is_array());
        EXPECT_TRUE(handed_over().empty());
        const auto shown = dialog();
        EXPECT_EQ(shown[0], "来自 Kimi 的下载");
        EXPECT_EQ(shown[1], "打开下载的文件？");
        EXPECT_NE(shown[2].get<std::string>().find("“invoice.sh”"), std::string::npos) << shown;
        EXPECT_TRUE(eventually([&] { return !placement(app, "ai-deepseek").visible; }));

        // A press after a pause confirms, and it is the first thing handed over.
        ASSERT_TRUE(confirm_deliberately());
        ASSERT_TRUE(eventually([&] { return handed_over().size() == 1; }));
        EXPECT_EQ(handed_over(), std::vector<std::string>{"open_download_file 7-1"});

        // A page-made launcher is only offered in its folder; Escape says no.
        desktop.emit("download-card-action", card("7-2", "open", false));
        ASSERT_TRUE(eventually([&] { return dialog().is_array() && dialog()[1] == "此文件不会直接打开"; }));
        ASSERT_TRUE(confirm_deliberately());
        ASSERT_TRUE(eventually([&] { return handed_over().size() == 2; }));
        EXPECT_EQ(handed_over()[1], "show_download_in_folder 7-2");
        desktop.emit("download-card-action", card("7-3", "folder", true));
        ASSERT_TRUE(eventually([&] { return dialog().is_array(); }));
        shell("xdotool key Escape");
        EXPECT_TRUE(eventually([&] { return dialog().is_null(); }));
        // The sentinel: the next card's confirmed action is the next thing handed over.
        desktop.emit("download-card-action", card("7-4", "folder", true));
        ASSERT_TRUE(eventually([&] { return dialog().is_array(); }));
        ASSERT_TRUE(confirm_deliberately());
        ASSERT_TRUE(eventually([&] { return handed_over().size() >= 3; }));
        EXPECT_EQ(handed_over(), (std::vector<std::string>{"open_download_file 7-1", "show_download_in_folder 7-2",
                                                           "show_download_in_folder 7-4"}));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(UiShell, ThePinDotSitsInTheButtonsCornerAndAClosedDrawerIsOutOfTheKeyboardOrder) {
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_until_settled(app, "deepseek");
        activate_main_window();

        // The dot of the pinned tool: 3 px inside the button's top-right corner, inside its border.
        pointer_click(app, ".pin-toggle");
        ASSERT_TRUE(eventually([&] { return js(desktop, "return document.querySelector('.pin-status-dot') !== null") == true; }));
        // The pointer on the button lifts it in a short transition; measured halfway, the two boxes round apart.
        ASSERT_TRUE(eventually([&] {
            return js(desktop, "return document.querySelector('.pin-toggle').getAnimations({subtree: true}).length") == 0;
        }));
        EXPECT_EQ(js(desktop, R"(
            const button = document.querySelector('.pin-toggle'), dot = document.querySelector('.pin-status-dot');
            const outer = button.getBoundingClientRect(), inner = dot.getBoundingClientRect();
            return [inner.top - outer.top - button.clientTop, outer.right - button.clientLeft - inner.right,
                    inner.width, getComputedStyle(dot).position];)"),
                  nlohmann::json::parse(R"([3, 3, 5, "absolute"])"));

        // Closed, none of the drawer's eleven buttons can take the keyboard.
        const char* const focusable_in_drawer = R"(
            const buttons = [...document.querySelectorAll('nav.drawer button')];
            return [buttons.length, buttons.filter((button) => { button.focus(); return document.activeElement === button; }).length];)";
        EXPECT_EQ(js(desktop, "return document.querySelector('nav.drawer').inert"), true);
        EXPECT_EQ(js(desktop, focusable_in_drawer), nlohmann::json::parse("[11, 0]"));

        // Open, they can; a real Tab walks from the handle to the first site.
        pointer_click(app, ".current-ai");
        ASSERT_TRUE(eventually([&] { return js(desktop, "return document.querySelector('nav.drawer').dataset.open") == "true"; }));
        EXPECT_EQ(js(desktop, focusable_in_drawer), nlohmann::json::parse("[11, 11]"));
        js(desktop, R"(
            window.keysSeen = [];
            window.addEventListener('keydown', (event) => window.keysSeen.push(event.code), true);
            document.querySelector('.drawer-handle').focus();
            return null;)");
        shell("xdotool key Tab");
        // The key's own keydown, seen by the page, says the step has been taken.
        ASSERT_TRUE(eventually([&] { return js(desktop, "return window.keysSeen.includes('Tab')") == true; }));
        EXPECT_EQ(js(desktop, "return document.activeElement?.getAttribute('aria-label')"), "DeepSeek");
    });
    EXPECT_EQ(code, 0);
}

TEST_F(UiShell, AProxiedSiteWithoutAProxyOffersToFetchTheNodesFromTheTitleBar) {
    std::atomic<int> refreshes{0};
    application().dispatcher().replace_body(
        "refresh_managed_subscription", [&](CommandContext&, const nlohmann::json&) -> Result<CommandReply> {
            ++refreshes;
            return Error{"无法解析服务器地址：Could not resolve host: bootstrap.pellora.example"};
        });
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_until_settled(app, "deepseek");
        click(desktop, element_at(".current-ai"));
        click(desktop, element_at(".vertical-floating-dock button[aria-label='ChatGPT']"));
        ASSERT_TRUE(eventually([&] { return js(desktop, "return document.querySelector('.proxy-warning') !== null") == true; }));

        // The refresh names what it does here and can be pressed: the page waits for the proxy, not for a load.
        auto refresh_state = [&] {
            return js(desktop, R"(
                const button = document.querySelector('.window-tools .tool');
                return [button.getAttribute('aria-label'), button.disabled];)");
        };
        ASSERT_TRUE(eventually([&] { return refresh_state() == nlohmann::json::parse(R"(["更新代理节点", false])"); }))
            << refresh_state().dump();
        const int before = refreshes;
        activate_main_window();
        pointer_click(app, ".window-tools .tool");
        EXPECT_TRUE(eventually([&] { return refreshes == before + 1; }));
        // It answers, and is usable again for the next try.
        EXPECT_TRUE(eventually([&] {
            return js(desktop, "return document.querySelector('.toast-host')?.textContent ?? ''")
                       .get<std::string>()
                       .starts_with("无法解析服务器地址");
        }));
        EXPECT_TRUE(eventually([&] { return refresh_state() == nlohmann::json::parse(R"(["更新代理节点", false])"); }))
            << refresh_state().dump();

        // With no node stored the warning says so, and its button leads to the nodes, where they are fetched.
        EXPECT_EQ(js(desktop, "return document.querySelector('.proxy-warning span')?.textContent"),
                  "尚未获取代理节点，当前 AI 可能无法访问");
        pointer_click(app, ".proxy-warning button");
        EXPECT_TRUE(
            eventually([&] { return js(desktop, "return document.querySelector('.node-page') !== null") == true; }));
        EXPECT_EQ(js(desktop, "return document.querySelector('.settings-page') === null"), true);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
