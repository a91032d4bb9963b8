#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

#include "config/settings_file.h"
#include "config/settings_store.h"
#include "platform/ai_view_host.h"
#include "platform/main_window_control.h"
#include "support/bridge_call.h"
#include "support/display_fixture.h"
#include "support/status_notifier_watcher.h"

// clang-format off
// Xlib comes last and its macros go at once: they would hide names used above and below.
#include <X11/Xlib.h>
#undef Status
#undef None
// clang-format on

namespace pellora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::failed;
using testing::invoke;
using testing::shell;
using testing::succeeded;
using testing::wait_for_value;

// The X id of the main window (the toplevel titled exactly "Pellora").
std::string main_window_id() {
    std::istringstream ids(shell("xdotool search --name '^Pellora$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);)
        if (shell("xprop -id " + id + " WM_NAME").find("\"Pellora\"") != std::string::npos) return id;
    return "";
}

std::string wm_state(const std::string& id) { return shell("xprop -id " + id + " _NET_WM_STATE"); }

bool is_viewable(const std::string& id) {
    return shell("xwininfo -id " + id).find("IsViewable") != std::string::npos;
}

void wait_for_web_ui(Desktop& desktop) {
    ASSERT_EQ(wait_for_value(desktop, "main", "return location.protocol + document.readyState", "pellora:complete"),
              "pellora:complete");
    // Records the events the shell sends, in order.
    auto listening = desktop.evaluate_in_view("main", R"(
        window.shellEvents = [];
        for (const name of ['focus-current-ai', 'request-exit-confirmation'])
            await window.__PELLORA_IPC__.listen(name, () => window.shellEvents.push(name));
        return window.shellEvents;)");
    ASSERT_TRUE(listening.ok()) << listening.error();
    ASSERT_EQ(listening.value(), nlohmann::json::array());
}

using WindowShell = testing::DisplayFixture;

nlohmann::json shell_events(Desktop& desktop) { return desktop.evaluate_in_view("main", "return window.shellEvents").value(); }

bool frame_is(MainWindowControl& control, WindowFrame expected) {
    auto frame = control.outer_frame();
    return frame.ok() && frame->x == expected.x && frame->y == expected.y && frame->width == expected.width &&
           frame->height == expected.height;
}

std::string frame_text(MainWindowControl& control) {
    auto frame = control.outer_frame();
    if (!frame) return frame.error();
    return std::to_string(frame->x) + "," + std::to_string(frame->y) + " " + std::to_string(frame->width) + "x" +
           std::to_string(frame->height);
}

TEST_F(WindowShell, RestoresTheSavedPlaceDocksAtEdgesAndPins) {
    save_settings([](AppConfig& config) {
        config.window.width = 500;
        config.window.height = 600;
        config.window.x = 200;
        config.window.y = 150;
        config.window.monitor_name = "screen";
        config.window.pinned = true;
    });
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_web_ui(desktop);
        MainWindowControl& control = *desktop.window_control();
        EXPECT_TRUE(eventually([&] { return frame_is(control, {200, 150, 500, 600}); })) << frame_text(control);
        const std::string id = main_window_id();
        ASSERT_FALSE(id.empty());
        EXPECT_TRUE(eventually([&] { return wm_state(id).find("_NET_WM_STATE_ABOVE") != std::string::npos; }));

        // Hidden at the left edge: the rules' position is stored; the window manager keeps a part on screen.
        EXPECT_EQ(invoke(desktop, "edge_hide", {{"side", "LEFT"}}), succeeded());
        WindowState saved = load_config().window;
        EXPECT_EQ(saved.edge, "left");
        EXPECT_TRUE(saved.edge_hidden);
        EXPECT_EQ(saved.x, 8 - 500);
        EXPECT_EQ(saved.y, 240);
        EXPECT_EQ(saved.monitor_name, "screen");
        EXPECT_TRUE(eventually([&] { return control.outer_frame()->x < 100; })) << frame_text(control);

        EXPECT_EQ(invoke(desktop, "edge_show"), succeeded());
        saved = load_config().window;
        EXPECT_EQ(saved.edge, "left");
        EXPECT_FALSE(saved.edge_hidden);
        EXPECT_EQ(saved.x, 0);
        EXPECT_TRUE(eventually([&] { return frame_is(control, {0, 240, 500, 600}); })) << frame_text(control);

        EXPECT_EQ(invoke(desktop, "edge_hide", {{"side", "middle"}}), succeeded());
        saved = load_config().window;
        EXPECT_EQ(saved.edge, "right");
        EXPECT_EQ(saved.x, 1920 - 8);
        EXPECT_TRUE(eventually([&] { return control.outer_frame()->x > 1420; })) << frame_text(control);
        EXPECT_EQ(invoke(desktop, "edge_show"), succeeded());
        EXPECT_TRUE(eventually([&] { return frame_is(control, {1420, 240, 500, 600}); })) << frame_text(control);

        // Pinning follows the command and is stored; the window manager reports it.
        EXPECT_EQ(invoke(desktop, "toggle_always_on_top", {{"enabled", false}}), succeeded(false));
        EXPECT_FALSE(load_config().window.pinned);
        EXPECT_TRUE(eventually([&] { return wm_state(id).find("_NET_WM_STATE_ABOVE") == std::string::npos; }));
        EXPECT_EQ(invoke(desktop, "toggle_always_on_top", {{"enabled", nullptr}}), succeeded(true));
        EXPECT_TRUE(load_config().window.pinned);
        EXPECT_TRUE(eventually([&] { return wm_state(id).find("_NET_WM_STATE_ABOVE") != std::string::npos; }));
        EXPECT_EQ(invoke(desktop, "toggle_always_on_top", {{"enabled", true}}), succeeded(true));

        // A snapshot stores where the window stands now.
        EXPECT_EQ(invoke(desktop, "save_window_state_snapshot"), succeeded());
        saved = load_config().window;
        EXPECT_EQ(saved.x, 1420);
        EXPECT_EQ(saved.y, 240);
        EXPECT_EQ(saved.width, 500);
        EXPECT_EQ(saved.height, 600);
        EXPECT_TRUE(saved.pinned);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(WindowShell, HidesToTrayMinimisesAndMaximises) {
    // A panel shows the icon, so closing hides the window to it.
    testing::StatusNotifierWatcher tray_host;
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_web_ui(desktop);
        MainWindowControl& control = *desktop.window_control();
        const std::string id = main_window_id();
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(eventually([&] { return is_viewable(id); }));
        ASSERT_TRUE(eventually([&] { return control.abilities().tray; }));

        EXPECT_EQ(invoke(desktop, "hide_to_tray"), succeeded());
        EXPECT_TRUE(eventually([&] { return !is_viewable(id); }));
        EXPECT_EQ(invoke(desktop, "hide_to_tray"), succeeded());
        ASSERT_TRUE(control.activate_tray_item("show_hide"));
        EXPECT_TRUE(eventually([&] { return is_viewable(id); }));
        ASSERT_TRUE(control.activate_tray_item("show_hide"));
        EXPECT_TRUE(eventually([&] { return !is_viewable(id); }));

        // Quit from the tray asks the web UI, and shows the window so the question can be seen.
        ASSERT_TRUE(control.activate_tray_item("quit"));
        EXPECT_TRUE(eventually([&] { return is_viewable(id); }));
        EXPECT_EQ(wait_for_value(desktop, "main", "return window.shellEvents", {"request-exit-confirmation"}),
                  nlohmann::json({"request-exit-confirmation"}));

        EXPECT_EQ(invoke(desktop, "minimize_window"), succeeded());
        EXPECT_TRUE(eventually([&] { return wm_state(id).find("_NET_WM_STATE_HIDDEN") != std::string::npos; }));
        EXPECT_EQ(invoke(desktop, "show_or_hide_window"), succeeded());
        EXPECT_TRUE(eventually([&] { return wm_state(id).find("_NET_WM_STATE_HIDDEN") == std::string::npos; }));
        EXPECT_TRUE(is_viewable(id));

        const WindowFrame before = control.outer_frame().value();
        EXPECT_EQ(invoke(desktop, "toggle_window_maximized"), succeeded(true));
        EXPECT_EQ(invoke(desktop, "is_window_maximized"), succeeded(true));
        EXPECT_TRUE(eventually([&] { return frame_is(control, {0, 0, 1920, 1080}); })) << frame_text(control);
        // A snapshot of a maximised window, asked for or taken once the window settles, keeps the stored
        // geometry: the monitor's is never stored.
        EXPECT_EQ(invoke(desktop, "save_window_state_snapshot"), succeeded());
        EXPECT_NE(load_config().window.width, 1920.0);
        EXPECT_NE(load_config().window.height, 1080.0);
        EXPECT_EQ(invoke(desktop, "toggle_window_maximized"), succeeded(false));
        EXPECT_TRUE(eventually([&] { return frame_is(control, before); })) << frame_text(control);
        EXPECT_EQ(invoke(desktop, "is_window_maximized"), succeeded(false));
    });
    EXPECT_EQ(code, 0);
}

// Another X client holding a key chord on the root window.
class ForeignGrab {
public:
    explicit ForeignGrab(const char* key) {
        display_ = XOpenDisplay(nullptr);
        keycode_ = XKeysymToKeycode(display_, XStringToKeysym(key));
        XGrabKey(display_, keycode_, ControlMask | Mod1Mask, DefaultRootWindow(display_), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(display_, False);
    }
    ~ForeignGrab() { XCloseDisplay(display_); }

private:
    Display* display_ = nullptr;
    int keycode_ = 0;
};

TEST_F(WindowShell, TheSavedChordTogglesOncePerPressAndSideButtonsToo) {
    save_settings([](AppConfig& config) { config.shortcut = " Ctrl+Alt+P "; });
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_web_ui(desktop);
        MainWindowControl& control = *desktop.window_control();
        const std::string id = main_window_id();
        auto minimised = [&] { return wm_state(id).find("_NET_WM_STATE_HIDDEN") != std::string::npos; };
        ASSERT_TRUE(eventually([&] { return control.is_in_foreground().value(); }));

        // In front: the chord minimises and says nothing; again: back in front, and the web UI is told.
        shell("xdotool key ctrl+alt+p");
        EXPECT_TRUE(eventually(minimised));
        EXPECT_EQ(shell_events(desktop), nlohmann::json::array());
        shell("xdotool key ctrl+alt+p");
        EXPECT_TRUE(eventually([&] { return !minimised() && control.is_in_foreground().value(); }));
        EXPECT_EQ(wait_for_value(desktop, "main", "return window.shellEvents", {"focus-current-ai"}),
                  nlohmann::json({"focus-current-ai"}));

        // A held chord repeats its press; it toggles once.
        shell("xdotool keydown ctrl+alt+p; sleep 0.1; xdotool keydown p; sleep 0.1; xdotool keydown p; sleep 0.6; "
              "xdotool keyup p keyup alt keyup ctrl");
        EXPECT_TRUE(eventually(minimised));

        // The second side button becomes the shortcut; the first one stays with other programs.
        EXPECT_EQ(invoke(desktop, "register_shortcut", {{"shortcut", " mouse5 "}}), succeeded());
        EXPECT_EQ(load_config().shortcut, "Mouse5");
        EXPECT_EQ(control.mouse_shortcut_button(), 5);
        shell("xdotool key ctrl+alt+p");
        shell("xdotool click 8");
        // The live button is the sentinel: had a repeat, the released chord or the first button toggled too, it
        // would find the window in front, or the web UI would have been told more than once more.
        shell("xdotool click 9");
        EXPECT_TRUE(eventually([&] { return !minimised() && control.is_in_foreground().value(); }));
        EXPECT_EQ(wait_for_value(desktop, "main", "return window.shellEvents.length", 2), 2);
        EXPECT_EQ(shell_events(desktop), nlohmann::json({"focus-current-ai", "focus-current-ai"}));

        // Back to a chord, then one that another program holds: refused, nothing live, the stored text kept.
        EXPECT_EQ(invoke(desktop, "register_shortcut", {{"shortcut", "Ctrl+Alt+P"}}), succeeded());
        EXPECT_EQ(control.mouse_shortcut_button(), 0);
        {
            ForeignGrab held("g");
            EXPECT_EQ(invoke(desktop, "register_shortcut", {{"shortcut", "Ctrl+Alt+G"}}),
                      failed("快捷键已被其他程序占用：Ctrl+Alt+G"));
        }
        EXPECT_EQ(load_config().shortcut, "Ctrl+Alt+P");
        shell("xdotool key ctrl+alt+p");
        // The first side button, made the shortcut, is the sentinel: had the chord still been live, the button
        // would bring the window back instead of minimising it.
        EXPECT_EQ(invoke(desktop, "register_shortcut", {{"shortcut", "Mouse4"}}), succeeded());
        shell("xdotool click 8");
        EXPECT_TRUE(eventually(minimised)) << "no chord is live after a refused registration";
        EXPECT_EQ(shell_events(desktop), nlohmann::json({"focus-current-ai", "focus-current-ai"}));

        EXPECT_EQ(invoke(desktop, "register_shortcut", {{"shortcut", "P"}}),
                  failed("快捷键需要至少一个修饰键和一个按键"));
        EXPECT_EQ(invoke(desktop, "clear_shortcut"), succeeded());
        EXPECT_EQ(control.mouse_shortcut_button(), 0);
        EXPECT_EQ(load_config().shortcut, std::nullopt);
    });
    EXPECT_EQ(code, 0);
}

// A pipe in the settings' place holds no reader: the chord still toggles the window, the main loop answers, and
// nothing is left waiting on the pipe for bytes that never come.
TEST_F(WindowShell, TheChordWithAPipeInPlaceOfTheSettingsNeverWaits) {
    save_settings([](AppConfig& config) { config.shortcut = "Ctrl+Alt+P"; });
    const std::filesystem::path path = home.config_folder() / "config.json";
    // A bare page: the web UI's own start-up would also read the settings.
    use_bare_page();
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_web_ui(desktop);
        MainWindowControl& control = *desktop.window_control();
        const std::string id = main_window_id();
        auto minimised = [&] { return wm_state(id).find("_NET_WM_STATE_HIDDEN") != std::string::npos; };
        ASSERT_TRUE(eventually([&] { return control.is_in_foreground().value(); }));
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

        shell("xdotool key ctrl+alt+p");
        EXPECT_TRUE(eventually(minimised)) << "the chord did nothing";
        auto answer = std::async(std::launch::async, [&] { return desktop.evaluate_in_view("main", "return 1"); });
        ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(answer.get().value(), 1);
        // A writer finds no reader: nothing holds the pipe open waiting for bytes.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_LT(fd, 0);
        EXPECT_EQ(errno, ENXIO);
        if (fd >= 0) ::close(fd);
        std::filesystem::remove(path);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(WindowShell, AChordHeldElsewhereAtStartIsReportedAndTheProgramRunsOn) {
    save_settings([](AppConfig& config) { config.shortcut = "Ctrl+Alt+K"; });
    ForeignGrab held("k");
    ::testing::internal::CaptureStderr();
    int code = run([&](Application& app) { wait_for_web_ui(app.desktop()); });
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_NE(errors.find("恢复全局快捷键失败：快捷键已被其他程序占用：Ctrl+Alt+K\n"), std::string::npos) << errors;
    EXPECT_EQ(load_config().shortcut, "Ctrl+Alt+K");
}

TEST_F(WindowShell, BorderPressesResizeTheWindowAndOtherPressesReachThePage) {
    save_settings([](AppConfig& config) {
        config.window.width = 500;
        config.window.height = 600;
        config.window.x = 300;
        config.window.y = 100;
        config.window.monitor_name = "screen";
    });
    use_bare_page();
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_web_ui(desktop);
        MainWindowControl& control = *desktop.window_control();
        ASSERT_TRUE(eventually([&] { return frame_is(control, {300, 100, 500, 600}); })) << frame_text(control);
        // A child view covering the whole window, as an AI view does, records the presses that reach it.
        AiViewSpec page;
        page.label = "ai-test";
        page.url = "data:text/html,<title>page</title><body style='margin:0;height:100vh'><script>"
                   "window.presses=0;addEventListener('mousedown',()=>window.presses++)</script>";
        page.profile_folder = home.root() / "profile";
        page.bounds = {0, 0, 500, 600};
        ASSERT_TRUE(desktop.ai_views()->create_view(page));
        ASSERT_EQ(wait_for_value(desktop, "ai-test", "return document.title", "page"), "page");

        // The left border, over the child view: dragging 100 px to the left widens the window.
        shell("xdotool mousemove 303 400 mousedown 1 sleep 0.2 mousemove 250 400 sleep 0.1 mousemove 203 400 "
              "sleep 0.2 mouseup 1");
        EXPECT_TRUE(eventually([&] { return frame_is(control, {200, 100, 600, 600}); })) << frame_text(control);
        EXPECT_EQ(desktop.evaluate_in_view("ai-test", "return window.presses").value(), 0);

        // The bottom-right corner grows both ways.
        shell("xdotool mousemove 790 690 mousedown 1 sleep 0.2 mousemove 820 720 sleep 0.1 mousemove 840 740 "
              "sleep 0.2 mouseup 1");
        EXPECT_TRUE(eventually([&] { return frame_is(control, {200, 100, 650, 650}); })) << frame_text(control);

        // A press inside reaches the page and resizes nothing.
        shell("xdotool mousemove 500 400 click 1");
        EXPECT_EQ(wait_for_value(desktop, "ai-test", "return window.presses", 1), 1);
        EXPECT_TRUE(frame_is(control, {200, 100, 650, 650})) << frame_text(control);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
