#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <sstream>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include "config/ai_sites.h"
#include "config/settings_file.h"
#include "platform/ai_view_host.h"
#include "platform/main_window_control.h"
#include "support/app_scenario.h"
#include "support/test_home.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macros would hide names used below.
#undef Status
#undef None

namespace pellora {
namespace {

using namespace std::chrono_literals;
using testing::make_test_application;
using testing::eventually;
using testing::run_app_scenario;
using testing::shell;
using testing::wait_for_value;

// The seven sites' start pages on the loopback origin the test build was given. Each page is plain magenta,
// so a screenshot tells page pixels from the shell's. A site can be made to answer late.
class SiteFixtures {
public:
    SiteFixtures() {
        server_.Get(R"(/(\w+)/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string id = request.matches[1];
            int delay_ms = 0;
            {
                std::lock_guard lock(mutex_);
                if (auto found = delays_.find(id); found != delays_.end()) delay_ms = found->second;
            }
            for (int waited = 0; waited < delay_ms && !stopping_; waited += 20) std::this_thread::sleep_for(20ms);
            response.set_content("<!doctype html><html><head><title>" + id +
                                     "</title></head><body style=\"margin:0;height:100vh;background:#ff00ff\">"
                                     "</body></html>",
                                 "text/html");
        });
        const std::string origin = PELLORA_TEST_SITE_ORIGIN;
        const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
        bound_ = server_.bind_to_port("127.0.0.1", port);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~SiteFixtures() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    bool bound() const { return bound_; }
    void delay(const std::string& id, int milliseconds) {
        std::lock_guard lock(mutex_);
        delays_[id] = milliseconds;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, int> delays_;
    std::atomic<bool> stopping_{false};
    bool bound_ = false;
};

nlohmann::json js(Desktop& desktop, const std::string& script) {
    auto value = desktop.evaluate_in_view("main", script);
    return value.ok() ? value.value() : nlohmann::json(value.error());
}

void click(Desktop& desktop, const std::string& selector) {
    ASSERT_EQ(js(desktop, "const element = document.querySelector(" + nlohmann::json(selector).dump() +
                              "); if (!element) return false; element.click(); return true;"),
              true)
        << selector;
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

// The shell is up: settings loaded, the first site shown, the start-up toast gone.
void wait_until_settled(Application& app, const std::string& site) {
    Desktop& desktop = app.desktop();
    ASSERT_TRUE(eventually([&] { return title_of(desktop, "ai-" + site) == site; }, 20s));
    ASSERT_TRUE(eventually([&] { return js(desktop, "return document.querySelector('.toast-host') === null") == true; }));
    ASSERT_TRUE(eventually([&] { return shows_at(app, "ai-" + site, frame_bounds(desktop)); }))
        << placement_text(placement(app, "ai-" + site));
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

TEST(UiShell, PicksSitesFromTheDockAndComesBackToTheSamePage) {
    testing::TemporaryHome home;
    SiteFixtures sites;
    ASSERT_TRUE(sites.bound());
    auto application = make_test_application();
    int code = run_app_scenario(*application, [&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_until_settled(app, "deepseek");
        // The web UI and the native table of this build name the same loopback start page.
        auto url = app.desktop().ai_views()->view_url("ai-deepseek");
        ASSERT_TRUE(url.ok());
        EXPECT_EQ(url.value(), ai_site(AiSiteId::Deepseek).url);
        EXPECT_EQ(url.value(), std::string(PELLORA_TEST_SITE_ORIGIN) + "/deepseek/");
        ASSERT_TRUE(desktop.evaluate_in_view("ai-deepseek", "window.marker = 42; return null;").ok());

        // Opening the drawer moves the view aside by the drawer's width.
        auto bounds = frame_bounds(desktop);
        click(desktop, ".current-ai");
        EXPECT_TRUE(eventually([&] {
            return shows_at(app, "ai-deepseek", {bounds[0] + 72, bounds[1], bounds[2] - 72, bounds[3]});
        })) << placement_text(placement(app, "ai-deepseek"));

        click(desktop, ".vertical-floating-dock button[aria-label='Kimi']");
        EXPECT_TRUE(eventually([&] { return title_of(desktop, "ai-kimi") == "kimi"; }));
        EXPECT_TRUE(eventually([&] { return shows_at(app, "ai-kimi", frame_bounds(desktop)); }))
            << placement_text(placement(app, "ai-kimi"));
        EXPECT_FALSE(placement(app, "ai-deepseek").visible);
        EXPECT_EQ(js(desktop, "return document.querySelector('main').dataset.currentAi"), "kimi");
        EXPECT_EQ(js(desktop, "return document.querySelector('nav.drawer').dataset.open"), "false");

        click(desktop, ".current-ai");
        click(desktop, ".vertical-floating-dock button[aria-label='DeepSeek']");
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

TEST(UiShell, ShowsTheLoadingPlaceholderForASlowSiteAndPreloadsWhenIdle) {
    testing::TemporaryHome home;
    SiteFixtures sites;
    ASSERT_TRUE(sites.bound());
    {
        AppConfig config = default_config();
        config.first_run_completed = true;
        // Qwen was used lately, so it is preloaded once DeepSeek is shown.
        config.usage_events.push_back({AiSiteId::Qwen, now_text()});
        ASSERT_TRUE(save_config(config_path().value(), config));
    }
    auto application = make_test_application();
    int code = run_app_scenario(*application, [&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_until_settled(app, "deepseek");
        EXPECT_TRUE(eventually([&] { return title_of(desktop, "ai-qwen") == "qwen"; }, 8s));
        EXPECT_FALSE(placement(app, "ai-qwen").visible);
        EXPECT_TRUE(placement(app, "ai-deepseek").visible);

        sites.delay("doubao", 1500);
        click(desktop, ".vertical-floating-dock button[aria-label='豆包']");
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
        EXPECT_TRUE(eventually([&] { return shows_at(app, "ai-doubao", frame_bounds(desktop)); }, 10s))
            << placement_text(placement(app, "ai-doubao"));
        EXPECT_TRUE(eventually([&] { return js(desktop, "return document.querySelector('.webview-placeholder') === null") == true; }));
        EXPECT_EQ(title_of(desktop, "ai-doubao"), "doubao");

        // A preloaded site shows without the placeholder.
        click(desktop, ".vertical-floating-dock button[aria-label='通义千问']");
        EXPECT_EQ(js(desktop, "return document.querySelector('.webview-placeholder') === null"), true);
        EXPECT_TRUE(eventually([&] { return shows_at(app, "ai-qwen", frame_bounds(desktop)); }))
            << placement_text(placement(app, "ai-qwen"));
    });
    EXPECT_EQ(code, 0);
}

TEST(UiShell, AToastStaysVisibleAboveTheShownSiteAndPinToggles) {
    testing::TemporaryHome home;
    SiteFixtures sites;
    ASSERT_TRUE(sites.bound());
    auto application = make_test_application();
    int code = run_app_scenario(*application, [&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_until_settled(app, "deepseek");
        const std::string id = main_window_id();
        ASSERT_FALSE(id.empty());

        click(desktop, ".pin-toggle");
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
        EXPECT_TRUE(eventually([&] { return shows_at(app, "ai-deepseek", frame_bounds(desktop)); }, 6s));

        click(desktop, ".pin-toggle");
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
    const int red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
    return red < 0x50 && green < 0x70 && blue > red && blue > 0x30;
}

// The screenshot is taken of the program run as its own process, exactly as a user starts it.
TEST(UiShell, AToastIsSeenOnScreenWhileASiteIsShown) {
    testing::TemporaryHome home;
    SiteFixtures sites;
    ASSERT_TRUE(sites.bound());
    shell("xdotool mousemove 5 5");
    const char* program = PELLORA_LOOPBACK_BINARY;
    char* arguments[] = {const_cast<char*>(program), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, arguments, environ), 0);

    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = main_window_id()).empty(); }, 20s));
    std::array<int, 4> window{};
    // The site's magenta page fills the frame once it has loaded.
    EXPECT_TRUE(eventually([&] {
        window = screen_geometry(id);
        return screen_pixel(window[0] + window[2] / 2, window[1] + window[3] / 2) == 0xff00ffUL;
    }, 20s));

    // The pin button (second of the five window tools) answers with a toast.
    const int pin_x = window[0] + window[2] - 8 - 170 + 35 + 15, pin_y = window[1] + 7 + 15;
    shell("xdotool mousemove " + std::to_string(pin_x) + " " + std::to_string(pin_y) + " click 1 mousemove 5 5");
    const int toast_y = window[1] + window[3] - 18 - 14;
    bool seen = eventually([&] {
        for (int x = window[0] + window[2] / 2 - 30; x <= window[0] + window[2] / 2 + 30; x += 3)
            if (is_toast_colour(screen_pixel(x, toast_y))) return true;
        return false;
    }, 5s);
    EXPECT_TRUE(seen) << std::hex << screen_pixel(window[0] + window[2] / 2, toast_y);
    // The page stays in sight above the toast.
    EXPECT_EQ(screen_pixel(window[0] + window[2] / 2, window[1] + 200), 0xff00ffUL);

    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(UiShell, ResizesFromABorderAndTheViewFollows) {
    testing::TemporaryHome home;
    SiteFixtures sites;
    ASSERT_TRUE(sites.bound());
    auto application = make_test_application();
    int code = run_app_scenario(*application, [&](Application& app) {
        wait_until_settled(app, "deepseek");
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

TEST(UiShell, DocksAtTheRightEdgeAndComesBackWithThePointer) {
    testing::TemporaryHome home;
    SiteFixtures sites;
    ASSERT_TRUE(sites.bound());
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
    auto application = make_test_application();
    int code = run_app_scenario(*application, [&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_TRUE(eventually([&] { return title_of(desktop, "ai-deepseek") == "deepseek"; }, 20s));
        auto shown = [&] { return window_frame(app).x == 1920 - 430; };
        auto hidden = [&] { return window_frame(app).x > 1920 - 430; };
        auto move = [&](int x, int y) { shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)); };
        // Points of the window by its own coordinates: hiding may also move it vertically.
        auto title_bar = [&] { return window_frame(app).y + 25; };
        auto page = [&] { return window_frame(app).y + 400; };

        // Onto the window's title bar (the part left on screen when it is hidden): the window comes out.
        move(1917, title_bar());
        ASSERT_TRUE(eventually(shown)) << window_frame(app).x;
        EXPECT_TRUE(eventually([] { return !load_config().window.edge_hidden; }));

        // Working in the AI page is not leaving the window.
        move(1920 - 215, page());
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(shown()) << window_frame(app).x;

        // Leaving from the AI page hides it after the delay.
        move(300, page());
        EXPECT_TRUE(eventually(hidden, 4s)) << window_frame(app).x;
        EXPECT_TRUE(eventually([] { return load_config().window.edge_hidden; }));

        // Back onto the strip: it comes out again; a quick return cancels the pending hide.
        move(1917, title_bar());
        ASSERT_TRUE(eventually(shown)) << window_frame(app).x;
        const int bar = title_bar();
        move(1920 - 215, bar);
        std::this_thread::sleep_for(200ms);
        move(300, bar);
        std::this_thread::sleep_for(250ms);
        move(1920 - 215, bar);
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(shown()) << window_frame(app).x;
        move(300, bar);
        EXPECT_TRUE(eventually(hidden, 4s));
    });
    EXPECT_EQ(code, 0);
}

TEST(UiShell, AsksBeforeExitingAndQuitsOnlyWhenConfirmed) {
    testing::TemporaryHome home;
    SiteFixtures sites;
    ASSERT_TRUE(sites.bound());
    auto application = make_test_application();
    std::atomic<int> quit_calls{0};
    application->dispatcher().replace_body("quit_app", [&](CommandContext&, const nlohmann::json&) -> Result<CommandReply> {
        ++quit_calls;
        return CommandReply(nullptr);
    });
    int code = run_app_scenario(*application, [&](Application& app) {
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
        click(desktop, ".confirm-dialog-button.primary");
        EXPECT_TRUE(eventually([&] { return quit_calls == 1; }));
        EXPECT_EQ(dialog_title(), nullptr);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
