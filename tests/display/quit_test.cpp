#include <gtest/gtest.h>

#include <csignal>

#include "config/app_config.h"
#include "config/settings_store.h"
#include "mihomo/manager.h"
#include "mihomo/mihomo_test_support.h"
#include "mihomo/route.h"
#include "shell/main_window_access.h"
#include "shell/window_placement.h"
#include "support/bridge_call.h"
#include "support/display_fixture.h"

namespace pellora {
namespace {

using testing::wait_for_value;

class Quit : public testing::DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        use_standin_core();
    }
};

// Starts the stand-in core through the application's own manager; answers its route.
MihomoRoute start_core(MihomoManager& manager) {
    AppConfig config = default_config();
    config.nodes = {testing::node_from_yaml("{name: 香港 01, type: http, server: 127.0.0.1, port: 9}")};
    auto plan = prepare_route(config, "香港 01", std::nullopt);
    EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error());
    ProxyStatus status = manager.start_with_route(plan.value());
    EXPECT_TRUE(status.running && status.proxy_available);
    return *manager.current_route();
}

bool port_accepts(std::uint16_t port) { return wait_for_port(port, std::chrono::milliseconds(200)); }

TEST_F(Quit, QuitAppStopsTheProxyCoreAndEndsWithZero) {
    std::uint16_t proxy_port = 0;
    int code = run([&](Application& app) {
        ASSERT_EQ(wait_for_value(app.desktop(), "main", "return location.protocol + document.readyState",
                                 "pellora:complete"),
                  "pellora:complete");
        proxy_port = start_core(*app.state().find<MihomoManager>()).proxy_port;
        ASSERT_TRUE(port_accepts(proxy_port));
        // The program ends before it could answer, so the call is not awaited.
        (void)app.desktop().evaluate_in_view("main", "window.__PELLORA_IPC__.invoke('quit_app'); return null;");
        (void)testing::eventually([&] { return !app.state().find<MihomoManager>()->is_process_alive(); },
                                  std::chrono::seconds(5));
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(application().state().find<MihomoManager>()->is_process_alive());
    EXPECT_FALSE(port_accepts(proxy_port));
}

TEST_F(Quit, ATerminationSignalAlsoStopsTheProxyCore) {
    std::uint16_t proxy_port = 0;
    int code = run([&](Application& app) {
        ASSERT_EQ(wait_for_value(app.desktop(), "main", "return document.readyState", "complete"), "complete");
        proxy_port = start_core(*app.state().find<MihomoManager>()).proxy_port;
        ::kill(::getpid(), SIGTERM);
        (void)testing::eventually([&] { return !app.state().find<MihomoManager>()->is_process_alive(); },
                                  std::chrono::seconds(5));
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(application().state().find<MihomoManager>()->is_process_alive());
    EXPECT_FALSE(port_accepts(proxy_port));
}

// The program's main window as the window manager knows it: what a user's resize or move acts on.
std::string main_window_id() {
    std::string id = testing::shell("xdotool search --onlyvisible --name '^Pellora$' 2>/dev/null | head -1");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

// The window's size is stored soon after the user stops resizing, without any quit; and a hang-up as at logout,
// coming before that wait is over, still stores the last size.
TEST_F(Quit, TheWindowSizeIsStoredOnceItSettlesAndAgainWhenTheSessionHangsUp) {
    int code = run([&](Application& app) {
        ASSERT_EQ(wait_for_value(app.desktop(), "main", "return document.readyState", "complete"), "complete");
        auto control = main_window(app.desktop());
        ASSERT_TRUE(control.ok());
        std::string window;
        ASSERT_TRUE(testing::eventually([&] { return !(window = main_window_id()).empty(); }));
        testing::shell("xdotool windowsize " + window + " 500 700");
        EXPECT_TRUE(testing::eventually([] { return load_config().window.width == 500.0; }, std::chrono::seconds(10)))
            << load_config().window.width;
        EXPECT_EQ(load_config().window.height, 700.0);
        testing::shell("xdotool windowsize " + window + " 520 720");
        ASSERT_TRUE(testing::eventually([&] {
            auto frame = control.value()->outer_frame();
            return frame.ok() && frame->width == 520;
        }));
        ::kill(::getpid(), SIGHUP);
        (void)testing::eventually([] { return load_config().window.width == 520.0; }, std::chrono::seconds(5));
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(load_config().window.width, 520.0);
    EXPECT_EQ(load_config().window.height, 720.0);
}

// The user's first change after start is theirs, however soon it comes: a resize and a move made as soon as the
// window shows, before it first rested, and a quit right after them keep both.
TEST_F(Quit, AChangeMadeAsTheWindowAppearsIsKeptByAQuitRightAfterIt) {
    int code = run([&](Application& app) {
        std::string window;
        ASSERT_TRUE(testing::eventually([&] { return !(window = main_window_id()).empty(); }));
        testing::shell("xdotool windowsize " + window + " 510 690 windowmove " + window + " 200 150");
        auto control = main_window(app.desktop());
        ASSERT_TRUE(control.ok());
        ASSERT_TRUE(testing::eventually([&] {
            auto frame = control.value()->outer_frame();
            return frame.ok() && frame->x == 200 && frame->y == 150 && frame->width == 510 && frame->height == 690;
        }));
        ASSERT_EQ(wait_for_value(app.desktop(), "main", "return document.readyState", "complete"), "complete");
        (void)app.desktop().evaluate_in_view("main", "window.__PELLORA_IPC__.invoke('quit_app'); return null;");
        (void)testing::eventually([&] { return !app.desktop().evaluate_in_view("main", "return 1").ok(); },
                                  std::chrono::seconds(10));
    });
    EXPECT_EQ(code, 0);
    const WindowState saved = load_config().window;
    EXPECT_EQ(saved.width, 510.0);
    EXPECT_EQ(saved.height, 690.0);
    EXPECT_EQ(saved.x, 200.0);
    EXPECT_EQ(saved.y, 150.0);
}

// Only places the user gives the window are stored: a start and an end leave a fresh profile without a place
// (where the window manager put the window is not the user's choice), and a window hidden at the edge keeps the
// docked place, not the one the window manager pushes it to.
TEST_F(Quit, PlacesTheUserDidNotGiveAreNotStored) {
    auto start_and_end = [&](const std::function<void(Application&)>& meanwhile) {
        int code = run([&](Application& app) {
            ASSERT_EQ(wait_for_value(app.desktop(), "main", "return document.readyState", "complete"), "complete");
            ASSERT_TRUE(testing::eventually([] { return !main_window_id().empty(); }));
            meanwhile(app);
            // The end stores a place the user gave the window even before it rests: it is the last moment to.
            ::kill(::getpid(), SIGTERM);
            // Over once the main loop has ended, when the page no longer answers.
            (void)testing::eventually([&] { return !app.desktop().evaluate_in_view("main", "return 1").ok(); },
                                      std::chrono::seconds(10));
        });
        EXPECT_EQ(code, 0);
    };
    start_and_end([](Application&) {});
    EXPECT_FALSE(load_config().window.x.has_value()) << *load_config().window.x;
    EXPECT_FALSE(load_config().window.y.has_value());

    std::int64_t docked_x = 0;
    start_and_end([&](Application& app) {
        auto control = main_window(app.desktop());
        ASSERT_TRUE(control.ok());
        auto monitor = control.value()->current_monitor();
        ASSERT_TRUE(monitor.ok() && monitor.value());
        docked_x = std::int64_t{monitor.value()->x} + monitor.value()->width - hidden_dock_strip;
        ASSERT_EQ(testing::invoke(app.desktop(), "edge_hide", {{"side", "right"}}), testing::succeeded());
        // The window manager keeps part of the window on screen: the window rests short of the docked place.
        ASSERT_TRUE(testing::eventually([&] {
            auto frame = control.value()->outer_frame();
            return frame.ok() && frame->x > monitor.value()->x + std::int64_t{monitor.value()->width} / 2;
        }));
    });
    EXPECT_EQ(load_config().window.x, static_cast<double>(docked_x));
    EXPECT_TRUE(load_config().window.edge_hidden);
}

}  // namespace
}  // namespace pellora
