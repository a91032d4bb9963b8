// The proxy road of the real program: the web UI's calls go through the bridge and the dispatcher to the proxy
// commands, which fetch from the application's bootstrap and default subscription addresses (here a loopback
// server) and start the stand-in core.

#include <gtest/gtest.h>

#include "config/settings_file.h"
#include "proxy/proxy_test_support.h"
#include "support/bridge_call.h"
#include "support/display_fixture.h"

namespace pellora {
namespace {

using testing::bootstrap_of;
using testing::failed;
using testing::invoke;
using testing::node_entry;
using testing::subscription_of;
using testing::wait_for_value;

using ProxyRoad = testing::DisplayFixture;

TEST_F(ProxyRoad, FirstRunFetchesThroughTheBuiltInAddressesAndStartsAWorkingNode) {
    testing::DocumentServer documents;
    ASSERT_TRUE(documents.ok());
    documents.set("/update/bootstrap.json", {bootstrap_of(documents.url("/update/subscription.yaml"))});
    // B reaches ChatGPT in its delay test but refuses to carry traffic, so no probe ever leaves the machine.
    documents.set("/update/subscription.yaml",
                  {subscription_of({node_entry("A", "standin-fail: true"),
                                    node_entry("B", "standin-delay-ms: 5, standin-refuse-proxy: true")},
                                   "2026-12-01 08:00")});

    use_bare_page();
    use_standin_core();
    context.subscriptions = {documents.url("/update/bootstrap.json"), documents.url("/update/subscription.yaml")};
    run([&](Application& app) {
        ASSERT_EQ(wait_for_value(app.desktop(), "main", "return location.protocol + document.readyState",
                                 "pellora:complete"),
                  "pellora:complete");

        Desktop& desktop = app.desktop();
        nlohmann::json managed = invoke(desktop, "refresh_managed_subscription");
        ASSERT_EQ(managed["ok"], true) << managed.dump();
        nlohmann::json status = managed["value"];
        EXPECT_EQ(status["running"], true) << status.dump();
        EXPECT_EQ(status["proxyAvailable"], true) << status.dump();
        EXPECT_EQ(status["currentNode"], "B");
        EXPECT_TRUE(status["message"].is_null());
        EXPECT_EQ(documents.requests("/update/bootstrap.json"), 1);

        AppConfig saved = load_config();
        EXPECT_EQ(testing::node_names(saved), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(saved.current_node, "B");
        EXPECT_EQ(saved.proxy_updated_at, "2026-12-01 08:00");
        ASSERT_TRUE(saved.mihomo_route.has_value());
        EXPECT_EQ(saved.mihomo_route->proxy_port, status["proxyPort"].get<int>());

        EXPECT_EQ(invoke(desktop, "test_ai_connectivity", {{"siteId", "Gemini"}}),
                  testing::succeeded({{"siteId", "gemini"}, {"reachable", false}, {"message", "Gemini 暂不可访问"}}));

        // The built-in default subscription is stored under its own address.
        nlohmann::json fallback = invoke(desktop, "refresh_default_subscription");
        EXPECT_EQ(fallback["value"]["proxyAvailable"], true) << fallback.dump();
        EXPECT_EQ(load_config().subscription_url, documents.url("/update/subscription.yaml"));

        EXPECT_EQ(invoke(desktop, "select_node", {{"nodeName", 7}}),
                  failed("invalid args `nodeName` for command `select_node`: invalid type: integer `7`, "
                         "expected a string"));
    });
    (void)application().state().find<MihomoManager>()->stop_process();
}

}  // namespace
}  // namespace pellora
