#include <gtest/gtest.h>

#include "ai_webviews/ai_views_support.h"
#include "support/display_fixture.h"

namespace pellora {
namespace {

using namespace testing;

nlohmann::json page_size(Desktop& desktop, const std::string& label, int width, int height) {
    return wait_for_value(desktop, label, "return [innerWidth, innerHeight]", nlohmann::json({width, height}));
}

nlohmann::json bounds(int width, int height) { return {{"x", 0}, {"y", 40}, {"width", width}, {"height", height}}; }

nlohmann::json with_label(nlohmann::json args, const std::string& label) {
    args["label"] = label;
    return args;
}

// Every dialog parks the views and the next site change brings one back: the page must then measure the bounds
// the last command gave, not the parking rectangle.
using ParkedView = DisplayFixture;

TEST_F(ParkedView, ComesBackAtTheBoundsItWasGiven) {
    TestSite site;
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-one", site.url(), 0, 40, 300, 200)),
                  succeeded());
        ASSERT_EQ(page_size(desktop, "ai-one", 300, 200), nlohmann::json({300, 200}));
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-two", site.url(), 0, 40, 300, 200)),
                  succeeded());

        // Switched to after a park (the previous view is the same one, so nothing else moves).
        ASSERT_EQ(invoke(desktop, "park_all_ai_webviews"), succeeded());
        nlohmann::json switch_args = bounds(360, 500);
        switch_args["previousLabel"] = "ai-one";
        switch_args["nextLabel"] = "ai-one";
        ASSERT_EQ(invoke(desktop, "switch_ai_webview", switch_args), succeeded());
        EXPECT_EQ(page_size(desktop, "ai-one", 360, 500), nlohmann::json({360, 500}));

        // Laid out while parked, then shown or focused.
        ASSERT_EQ(invoke(desktop, "park_all_ai_webviews"), succeeded());
        ASSERT_EQ(invoke(desktop, "layout_ai_webview", with_label(bounds(340, 480), "ai-one")), succeeded());
        ASSERT_EQ(invoke(desktop, "show_ai_webview", {{"label", "ai-one"}}), succeeded());
        EXPECT_EQ(page_size(desktop, "ai-one", 340, 480), nlohmann::json({340, 480}));

        ASSERT_EQ(invoke(desktop, "park_all_ai_webviews"), succeeded());
        ASSERT_EQ(invoke(desktop, "layout_ai_webview", with_label(bounds(330, 470), "ai-two")), succeeded());
        ASSERT_EQ(invoke(desktop, "focus_ai_webview", {{"label", "ai-two"}}), succeeded());
        EXPECT_EQ(page_size(desktop, "ai-two", 330, 470), nlohmann::json({330, 470}));

        // Hidden and shown again.
        ASSERT_EQ(invoke(desktop, "hide_ai_webview", {{"label", "ai-two"}}), succeeded());
        ASSERT_EQ(invoke(desktop, "layout_ai_webview", with_label(bounds(320, 460), "ai-two")), succeeded());
        ASSERT_EQ(invoke(desktop, "show_ai_webview", {{"label", "ai-two"}}), succeeded());
        EXPECT_EQ(page_size(desktop, "ai-two", 320, 460), nlohmann::json({320, 460}));
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
