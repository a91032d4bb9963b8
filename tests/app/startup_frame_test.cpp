#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <string>

#include "app/web_assets.h"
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
    EXPECT_FALSE(frames.keep(std::string(std::size_t{512} * 1024, 'x')));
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
    const nlohmann::json huge = {{"look", startup_look(page, config)},
                                 {"html", std::string(std::size_t{1024} * 1024, 'x')}};
    std::ofstream(file, std::ios::trunc) << huge.dump();
    EXPECT_EQ(frames.serve(page, config), page);
    EXPECT_TRUE(frames.keep(frame));
    EXPECT_EQ(frames.serve(page, config), page_with(frame));
}

// The settings part of a start's look, as the build writes it beside each frame it draws.
nlohmann::json settings_look(const AppConfig& config) {
    nlohmann::json look = nlohmann::json::parse(startup_look("", config));
    look.erase("page");
    return look;
}

// The build's frames, as dist/startup-frame.json holds them: each with the settings it was drawn from.
std::string bundled_record(const std::vector<std::pair<nlohmann::json, std::string>>& frames) {
    nlohmann::json record = {{"frames", nlohmann::json::array()}};
    for (const auto& [look, html] : frames) record["frames"].push_back({{"look", look}, {"html", html}});
    return record.dump();
}

const std::string built = "<main class=\"app\"><header class=\"topbar\">built</header></main>";

TEST_F(StartupFramesTest, AStartWithoutAKeptFrameComesWithTheBuildsFrameOfItsLook) {
    const AppConfig config = default_config();
    StartupFrames first{file, bundled_record({{settings_look(config), built}})};
    EXPECT_EQ(first.serve(page, config), page_with(built)) << "a new home";
    EXPECT_EQ(frames.serve(page, config), page) << "a program whose build drew no frame";
    AppConfig dark = config;
    dark.dark_mode = true;
    EXPECT_EQ(first.serve(page, dark), page) << "the build drew no dark frame";

    // The frame a start draws and keeps comes before the build's from then on.
    start_drawing(frame, config);
    EXPECT_EQ(first.serve(page, config), page_with(frame));
    // A kept frame of another look, or of another build's page, leaves the build's frame in its place.
    std::ofstream(file, std::ios::trunc) << nlohmann::json{{"look", startup_look(page, dark)}, {"html", frame}}.dump();
    EXPECT_EQ(first.serve(page, config), page_with(built));
    std::ofstream(file, std::ios::trunc) << "{\"look\":";
    EXPECT_EQ(first.serve(page, config), page_with(built));
}

TEST_F(StartupFramesTest, TheBuildsLooksAreReadAsValuesAndWhatIsNoFrameIsLeftOut) {
    AppConfig opaque = default_config();
    opaque.opacity = 1.0;
    nlohmann::json look = settings_look(opaque);
    // A script writes 1 where the native side writes 1.0.
    look["opacity"] = 1;
    EXPECT_EQ(StartupFrames(file, bundled_record({{look, built}})).serve(page, opaque), page_with(built));

    const std::string new_home = settings_look(default_config()).dump();
    for (const std::string& record :
         {std::string(), std::string("[]"), std::string("{\"frames\":{}}"),
          "{\"frames\":[{\"look\":" + nlohmann::json(new_home).dump() + ",\"html\":\"x\"}]}",
          "{\"frames\":[{\"look\":" + new_home + "}]}", "{\"frames\":[{\"look\":" + new_home + ",\"html\":7}]}"})
        EXPECT_EQ(StartupFrames(file, record).serve(page, default_config()), page) << record;
}

// The build draws its frame from the web UI's idea of a new home; the native side must read a new home the same.
TEST_F(StartupFramesTest, TheProgramsBuildHoldsAFrameForANewHome) {
    const std::optional<std::string> record = read_asset(compiled_web_assets(), "/startup-frame.json");
    ASSERT_TRUE(record) << "the web UI's build wrote no start-up frame";
    StartupFrames first{file, *record};
    const std::string served = first.serve(page, default_config());
    EXPECT_NE(served.find("class=\"topbar\""), std::string::npos) << served;
}

}  // namespace
}  // namespace pellora
