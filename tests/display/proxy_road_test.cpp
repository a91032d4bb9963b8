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
        ASSERT_EQ(
            wait_for_value(app.desktop(), "main", "return location.protocol + document.readyState", "pellora:complete"),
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

        // An aggregator's document with a repeated name, an integer name and a quoted port, written on Windows:
        // every node is kept, the stand-in core (which refuses repeated names) runs, and the page hears why.
        documents.set(
            "/update/subscription.yaml",
            {"\xEF\xBB\xBFproxies:\r\n  - " + node_entry("B", "standin-delay-ms: 5, standin-refuse-proxy: true") +
             "\r\n  - " + node_entry("B") + "\r\n  - {name: 42, type: ss, server: 127.0.0.1, port: '9'}\r\n"});
        nlohmann::json repeated = invoke(desktop, "refresh_default_subscription");
        ASSERT_EQ(repeated["ok"], true) << repeated.dump();
        EXPECT_EQ(repeated["value"]["proxyAvailable"], true) << repeated.dump();
        EXPECT_EQ(repeated["value"]["message"],
                  "有 1 个节点与其他节点或代理核心保留的名称重名，已在名称后加序号区分：第 2 个节点“B”改名为“B (2)”");
        nlohmann::json loaded = invoke(desktop, "load_app_config");
        ASSERT_EQ(loaded["ok"], true);
        std::vector<std::string> names;
        for (const auto& node : loaded["value"]["nodes"]) names.push_back(node["name"]);
        EXPECT_EQ(names, (std::vector<std::string>{"B", "B (2)", "42"}));
        EXPECT_EQ(loaded["value"]["nodes"][2]["raw"]["port"], 9);

        // Nodes only in a provider: refused with what to do, and the nodes in use stay.
        documents.set("/update/subscription.yaml",
                      {"proxy-providers:\n  p: {type: http, url: 'https://p.example/list.yaml'}\n"});
        nlohmann::json providers = invoke(desktop, "refresh_default_subscription");
        EXPECT_EQ(
            providers,
            failed("订阅格式不支持: 订阅的节点只在代理集（proxy-providers）里，Pellora 只读取直接列在 "
                   "proxies 下的节点；请换用直接列出节点的订阅链接（在订阅转换中选择 Clash 格式并不使用代理集）"));
        EXPECT_EQ(testing::node_names(load_config()), (std::vector<std::string>{"B", "B (2)", "42"}));
    });
    (void)application().state().find<MihomoManager>()->stop_process();
}

}  // namespace
}  // namespace pellora
