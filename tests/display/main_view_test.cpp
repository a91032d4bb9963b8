#include <gtest/gtest.h>
#include <httplib.h>

#include "support/app_scenario.h"
#include "support/loopback_server.h"
#include "support/test_home.h"

namespace pellora {
namespace {

using testing::make_test_application;
using testing::run_app_scenario;
using testing::wait_for_value;

// A loopback site standing in for an AI page. It defines its own __PELLORA_IPC__ so that any event wrongly sent
// to it would be recorded.
class LoopbackSite {
public:
    LoopbackSite() {
        server_.server().Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                "<!doctype html><title>site</title><script>window.received = [];"
                "window.__PELLORA_IPC__ = { dispatch: (e, p) => window.received.push(e) };</script>",
                "text/html");
        });
        server_.start();
    }
    std::string url() const { return server_.url("/"); }

private:
    testing::LoopbackServer server_;
};

TEST(MainView, ServesTheWebUiAndCarriesCommandsAndEvents) {
    testing::TemporaryHome home;
    LoopbackSite site;
    auto application = make_test_application();
    application->dispatcher().replace_body("is_window_maximized", [](CommandContext&, const nlohmann::json&) {
        return Result<CommandReply>(true);
    });
    application->dispatcher().replace_body("minimize_window", [](CommandContext&, const nlohmann::json&) {
        return Result<CommandReply>(Error{"主窗口不可用"});
    });

    int code = run_app_scenario(*application, [&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(wait_for_value(desktop, "main", "return location.protocol + document.readyState", "pellora:complete"),
                  "pellora:complete");
        EXPECT_EQ(desktop.evaluate_in_view("main", "return [document.title, document.documentElement.lang]").value(),
                  nlohmann::json({"Pellora", "zh-CN"}));

        // A command resolves with its value; a failure rejects with its text as a plain string.
        EXPECT_EQ(desktop.evaluate_in_view("main", "return await window.__PELLORA_IPC__.invoke('is_window_maximized', {})")
                      .value(),
                  true);
        auto rejected = desktop.evaluate_in_view("main", R"(
            try { await window.__PELLORA_IPC__.invoke('minimize_window'); return 'resolved'; }
            catch (e) { return [typeof e, e]; })");
        EXPECT_EQ(rejected.value(), nlohmann::json({"string", "主窗口不可用"}));
        auto unknown = desktop.evaluate_in_view("main", R"(
            try { await window.__PELLORA_IPC__.invoke('Load_app_config'); return 'resolved'; }
            catch (e) { return e; })");
        EXPECT_EQ(unknown.value(), "Command Load_app_config not found");

        // An event reaches the web UI with its payload intact, however hostile its text.
        (void)desktop.evaluate_in_view("main", R"(
            window.received = [];
            await window.__PELLORA_IPC__.listen('focus-current-ai', (e) => window.received.push(e.payload));)");
        nlohmann::json payload = {{"text", "</script>\"'\\\u2028<b>"}};

        // A child view on a loopback page gets neither the bridge nor any event.
        nlohmann::json request = {{"request",
                                   {{"label", "ai-test"}, {"url", site.url()}, {"x", 0}, {"y", 40}, {"width", 300},
                                    {"height", 300}, {"transparent", true}, {"dragDropEnabled", false}}}};
        ASSERT_EQ(desktop
                      .evaluate_in_view("main", "return await window.__PELLORA_IPC__.invoke('create_ai_webview', " +
                                                    request.dump() + ")")
                      .value(),
                  nullptr);
        ASSERT_EQ(wait_for_value(desktop, "ai-test", "return document.title", "site"), "site");
        EXPECT_EQ(desktop.evaluate_in_view("ai-test", R"(
            return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellora);)")
                      .value(),
                  false);

        desktop.emit("focus-current-ai", payload);
        EXPECT_EQ(wait_for_value(desktop, "main", "return window.received", nlohmann::json::array({payload})),
                  nlohmann::json::array({payload}));
        EXPECT_EQ(desktop.evaluate_in_view("ai-test", "return window.received").value(), nlohmann::json::array());

        // The web UI cannot be navigated away from its own origin, nor open windows.
        EXPECT_EQ(desktop.evaluate_in_view("main", "return window.open('" + site.url() + "') === null").value(), true);
        (void)desktop.evaluate_in_view("main", "location.href = '" + site.url() + "'; return null;");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(desktop.evaluate_in_view("main", "return location.protocol").value(), "pellora:");
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
