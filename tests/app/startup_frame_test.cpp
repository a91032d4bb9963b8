#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <string>

#include "config/app_config.h"
#include "shell/startup_frame.h"
#include "support/test_home.h"

namespace pellora {
namespace {

const std::string page = "<!doctype html><html><body><div id=\"root\"></div></body></html>";
const std::string frame = "<main class=\"app\"><header class=\"topbar\"></header></main>";

std::string page_with(const std::string& html) {
    return "<!doctype html><html><body><div id=\"root\">" + html + "</div></body></html>";
}

AppConfig stored_settings() {
    AppConfig config = default_config();
    config.first_run_completed = true;
    config.current_site = AiSiteId::Kimi;
    return config;
}

class StartupFramesTest : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    std::filesystem::path file = home.data_folder() / "startup-frame.json";
    StartupFrames frames{file};

    // One start: the page served with what was kept, then the frame it drew kept.
    std::string start_drawing(const std::string& drawn, const AppConfig& config) {
        std::string served = frames.serve(page, config);
        EXPECT_TRUE(frames.keep(drawn));
        return served;
    }
};

TEST_F(StartupFramesTest, TheNextStartWithTheSameLookComesWithTheFrame) {
    const AppConfig config = stored_settings();
    EXPECT_EQ(start_drawing(frame, config), page) << "nothing was kept yet";
    EXPECT_EQ(frames.serve(page, config), page_with(frame));
    // Another program of the same home, as after a restart.
    StartupFrames restarted{file};
    EXPECT_EQ(restarted.serve(page, config), page_with(frame));
}

TEST_F(StartupFramesTest, AChangedLookOrAnotherPageComesWithoutTheFrame) {
    const AppConfig config = stored_settings();
    start_drawing(frame, config);
    const std::vector<std::pair<const char*, std::function<void(AppConfig&)>>> changes = {
        {"site", [](AppConfig& c) { c.current_site = AiSiteId::Qwen; }},
        {"dark mode", [](AppConfig& c) { c.dark_mode = !c.dark_mode; }},
        {"opacity", [](AppConfig& c) { c.opacity = 0.5; }},
        {"pinned", [](AppConfig& c) { c.window.pinned = !c.window.pinned; }},
        {"docked edge", [](AppConfig& c) { c.window.edge_hidden = true; }},
        {"subscription", [](AppConfig& c) { c.subscription_url = "https://example.test/s"; }},
    };
    for (const auto& [name, change] : changes) {
        AppConfig changed = config;
        change(changed);
        EXPECT_EQ(frames.serve(page, changed), page) << name;
    }
    const std::string rebuilt = "<!doctype html><html><body><div id=\"root\"></div><!-- v2 --></body></html>";
    EXPECT_EQ(frames.serve(rebuilt, config), rebuilt) << "a frame of another build's page";
}

TEST_F(StartupFramesTest, SettingsTheFirstFrameDoesNotShowKeepTheFrame) {
    const AppConfig config = stored_settings();
    start_drawing(frame, config);
    AppConfig used = config;
    used.usage_events.push_back(UsageEvent{AiSiteId::Kimi, "2026-12-01T08:00:00.000Z"});
    used.window.x = 40;
    used.window.width = 500;
    used.ai_order = {AiSiteId::Qwen, AiSiteId::Kimi};
    // A first start ends the first run; the next start still comes with the frame it drew.
    used.first_run_completed = !used.first_run_completed;
    EXPECT_EQ(frames.serve(page, used), page_with(frame));
}

TEST_F(StartupFramesTest, AFrameIsKeptForTheLookItWasDrawnFrom) {
    AppConfig light = stored_settings();
    AppConfig dark = light;
    dark.dark_mode = true;
    start_drawing("<main class=\"app\"></main>", light);
    start_drawing("<main class=\"app dark-mode\"></main>", dark);
    EXPECT_EQ(frames.serve(page, dark), page_with("<main class=\"app dark-mode\"></main>"));
    EXPECT_EQ(frames.serve(page, light), page) << "only the last look's frame is kept";
}

TEST_F(StartupFramesTest, RefusesWhatIsNoFrameAndKeepsTheLastOne) {
    const AppConfig config = stored_settings();
    start_drawing(frame, config);
    EXPECT_FALSE(frames.keep(std::string(512 * 1024, 'x')));
    EXPECT_EQ(frames.serve(page, config), page_with(frame));

    StartupFrames fresh{file};
    EXPECT_FALSE(fresh.keep(frame)) << "a frame before any page was served belongs to no look";
    StartupFrames nowhere{std::nullopt};
    EXPECT_EQ(nowhere.serve(page, config), page);
    EXPECT_FALSE(nowhere.keep(frame));
    EXPECT_EQ(frames.serve("<p>no root</p>", config), "<p>no root</p>");
}

TEST_F(StartupFramesTest, ADamagedFileOnlyCostsTheHeadStart) {
    const AppConfig config = stored_settings();
    start_drawing(frame, config);
    for (const char* damaged : {"", "{\"look\":", "[1,2]", "{\"look\":7,\"html\":\"x\"}", "{\"html\":null}"}) {
        std::ofstream(file, std::ios::trunc) << damaged;
        EXPECT_EQ(frames.serve(page, config), page) << damaged;
    }
    // A record of the right look that is far too large is not read at all.
    const nlohmann::json huge = {{"look", startup_look(page, config)}, {"html", std::string(1024 * 1024, 'x')}};
    std::ofstream(file, std::ios::trunc) << huge.dump();
    EXPECT_EQ(frames.serve(page, config), page);
    EXPECT_TRUE(frames.keep(frame));
    EXPECT_EQ(frames.serve(page, config), page_with(frame));
}

}  // namespace
}  // namespace pellora
