// The site connectivity test: probe addresses, the proxy rule and the reachability of a probe.

#include "mihomo/connectivity.h"

#include "mihomo/proxy_service.h"
#include "mihomo/probes.h"
#include "proxy_test_support.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::node_entry;

// This test program's transfers; no test here stops them.
TransferRegistry transfers;

// The probe follows the current site: a proxied site is probed at its own address, while for a
// site reached directly, AiSiteId::Deepseek in the first row, the probe of AiSiteId::Chatgpt is
// used.
TEST(Connectivity, ProbeForTheFastestNodeTestFollowsTheCurrentProxiedSite) {
    struct Case {
        AiSiteId current;
        std::string probe;
    };
    for (const Case& item : std::vector<Case>{
             {AiSiteId::Deepseek, "https://chatgpt.com/cdn-cgi/trace"},
             {AiSiteId::Gemini, "https://www.gstatic.com/generate_204"},
             {AiSiteId::Grok, "https://grok.com/cdn-cgi/trace"},
             {AiSiteId::Chatgpt, "https://chatgpt.com/cdn-cgi/trace"},
         }) {
        AppConfig config;
        config.current_site = item.current;
        EXPECT_EQ(connectivity_test_url(config), item.probe);
    }
}

// Ids match exactly: a leading space or a different letter case finds nothing.
TEST(Connectivity, SitesAreFoundByExactIdAndProxiedOnlyWithARoute) {
    EXPECT_EQ(find_site_by_id(ai_sites(), "grok")->id, AiSiteId::Grok);
    EXPECT_FALSE(find_site_by_id(ai_sites(), " grok").has_value());
    EXPECT_FALSE(find_site_by_id(ai_sites(), "Grok").has_value());

    MihomoRoute route{"A", "s", 17890, 19090};
    // With a route, a proxied site gets the local proxy address on the route's proxy port, 17890
    // here; a site that is not proxied gets an empty value even with a route; a proxied site
    // without a route is an error.
    EXPECT_EQ(site_proxy_url(ai_site(AiSiteId::Gemini), route).value(), "http://127.0.0.1:17890");
    EXPECT_EQ(site_proxy_url(ai_site(AiSiteId::Kimi), route).value(), std::nullopt);
    auto missing = site_proxy_url(ai_site(AiSiteId::Grok), std::nullopt);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Grok 需要先启动 Mihomo 代理");
}

TEST(Connectivity, AProbeIsReachableForStatuses200To399) {
    LoopbackServer server([](httplib::Server& s) {
        for (int status : {200, 204, 302, 403, 500}) {
            s.Get("/" + std::to_string(status), [status](const httplib::Request&, httplib::Response& response) {
                response.status = status;
                // The redirect is followed to a path nothing serves, so the final answer is 404
                // and the 302 row counts as unreachable: only the answer after redirects decides.
                if (status == 302) response.set_header("Location", "/nowhere-followed-is-404");
            });
        }
        s.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/204");
        });
        // Sleeps 2 s so that the 300 ms limit passed below runs out first; a timed-out probe reads
        // as unreachable, not as an error.
        s.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(2s);
            response.status = 204;
        });
    });
    struct Case {
        std::string path;
        bool reachable;
    };
    for (const Case& item : std::vector<Case>{
             {"/200", true}, {"/204", true}, {"/redirect", true}, {"/403", false}, {"/500", false},
             {"/302", false},  // followed to a 404
         }) {
        auto reachable = probe_reachable(transfers, server.url(item.path), std::nullopt);
        ASSERT_TRUE(reachable.ok()) << reachable.error();
        EXPECT_EQ(reachable.value(), item.reachable) << item.path;
    }
    EXPECT_FALSE(probe_reachable(transfers, server.url("/slow"), std::nullopt, 300ms).value());
    // Port 1 on loopback has no listener here; a refused connection also reads as unreachable
    // rather than as an error.
    EXPECT_FALSE(probe_reachable(transfers, "http://127.0.0.1:1/", std::nullopt).value());
    // A proxy address with a scheme other than http fails before any request, as an error whose
    // text starts with a fixed prefix.
    auto refused = probe_reachable(transfers, server.url("/200"), std::string("ftp://127.0.0.1:2"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("本地代理地址无效：", 0), 0u);
}

class ConnectivityThroughCore : public testing::ProxyFixture {};

TEST_F(ConnectivityThroughCore, ProxiedProbesGoThroughTheSelectedNode) {
    LoopbackServer exit_ok([](httplib::Server& s) {
        s.Get("/cdn-cgi/trace", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("fl=1\n", "text/plain");
        });
    });
    LoopbackServer exit_broken([](httplib::Server& s) {
        s.Get(".*", [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
    });
    // Builds an inline node whose extra key makes the core under test forward its traffic to the
    // loopback server on the given port.
    auto forwarding = [](const std::string& name, int port) {
        return "{name: '" + name + "', type: ss, server: 127.0.0.1, port: " + std::to_string(port) +
               ", standin-forward: true}";
    };
    serve_managed({forwarding("Good", exit_ok.port()), forwarding("Broken", exit_broken.port()),
                   node_entry("Refusing", "standin-refuse-proxy: true")});
    // The refresh starts the core on the first node, Good, so the first probe passes through it.
    auto status = ProxyService(*manager, settings).refresh_managed_subscription();
    ASSERT_TRUE(status.ok() && status.value().proxy_available);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(*status.value().proxy_port);

    // The same address gives three answers as the selected node changes: 200 through Good, 500
    // through Broken, a refusal through Refusing; only the first counts as reachable, and none is
    // an error.
    EXPECT_TRUE(probe_reachable(transfers, "http://chatgpt.test/cdn-cgi/trace", proxy).value());
    ASSERT_TRUE(ProxyService(*manager, settings).select_node("Broken").ok());
    EXPECT_FALSE(probe_reachable(transfers, "http://chatgpt.test/cdn-cgi/trace", proxy).value());
    ASSERT_TRUE(ProxyService(*manager, settings).select_node("Refusing").ok());
    EXPECT_FALSE(probe_reachable(transfers, "http://chatgpt.test/cdn-cgi/trace", proxy).value());

    // The command itself: a proxied site is probed through the local proxy, where this node refuses.
    auto result = test_ai_connectivity(*manager, "ChatGPT");
    ASSERT_TRUE(result.ok()) << result.error();
    nlohmann::ordered_json json = result.value();
    // ordered_json keeps the keys in the order the command wrote them, so the whole dump compares
    // as one string.
    EXPECT_EQ(json.dump(), R"({"siteId":"chatgpt","reachable":false,"message":"ChatGPT 暂不可访问"})");
}

TEST_F(ConnectivityThroughCore, CommandErrors) {
    // Unlike find_site_by_id, the command ignores letter case, as "GEMINI" below shows, but a
    // leading space still makes the id unknown.
    auto unknown = test_ai_connectivity(*manager, " chatgpt");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "未知 AI 站点");

    auto not_running = test_ai_connectivity(*manager, "GEMINI");
    ASSERT_FALSE(not_running.ok());
    EXPECT_EQ(not_running.error(), "Gemini 需要先启动 Mihomo 代理");

    // A remembered route without a core process counts as none.
    serve_managed({node_entry("A")});
    ASSERT_TRUE(ProxyService(*manager, settings).refresh_managed_subscription().ok());
    ASSERT_TRUE(manager->stop_process().ok());
    // The route stays remembered after stop_process, so the error below shows the command checks
    // for a live process and not just for a route.
    ASSERT_TRUE(manager->current_route().has_value());
    auto stopped = test_ai_connectivity(*manager, "grok");
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), "Grok 需要先启动 Mihomo 代理");
}

}  // namespace
}  // namespace pellora
