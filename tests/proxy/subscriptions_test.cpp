// Remote documents: the retrying fetch, the update-time marker, subscriptions and the bootstrap document.

#include "mihomo/subscriptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "mihomo/yaml.h"
#include "support/loopback_server.h"
#include "support/subscription_documents.h"

namespace pellora {
namespace {

using testing::LoopbackServer;

// This test program's transfers; no test here stops them.
TransferRegistry transfers;

// Serves "/doc" with one scripted status per request (the last one repeats); 200 answers carry `body`.
class ScriptedDocument {
public:
    ScriptedDocument(std::vector<int> statuses, std::string body)
        : statuses_(std::move(statuses)), body_(std::move(body)),
          server_([this](httplib::Server& s) {
              s.Get("/doc", [this](const httplib::Request& request, httplib::Response& response) {
                  std::lock_guard lock(mutex_);
                  targets_.push_back(request.target);
                  agents_.push_back(request.get_header_value("User-Agent"));
                  const int status = statuses_[std::min(targets_.size() - 1, statuses_.size() - 1)];
                  response.status = status;
                  response.set_content(status == 200 ? body_ : "busy", "text/plain; charset=utf-8");
              });
          }) {}

    std::string url() const { return server_.url("/doc"); }
    std::size_t requests() {
        std::lock_guard lock(mutex_);
        return targets_.size();
    }
    std::string target(std::size_t index) {
        std::lock_guard lock(mutex_);
        return targets_.at(index);
    }
    std::string agent(std::size_t index) {
        std::lock_guard lock(mutex_);
        return agents_.at(index);
    }

private:
    std::mutex mutex_;
    std::vector<int> statuses_;
    std::string body_;
    std::vector<std::string> targets_;
    std::vector<std::string> agents_;
    LoopbackServer server_;
};

TEST(FetchRemoteConfig, RetriesBusyServersAndStopsAtOtherStatuses) {
    struct Case {
        std::vector<int> statuses;
        std::size_t requests;
        std::optional<std::string> error;
    };
    for (const Case& item : std::vector<Case>{
             {{503, 503, 200}, 3, std::nullopt},
             {{429, 408, 500}, 3, "订阅下载失败：服务器暂时不可用（HTTP 500）"},
             {{404}, 1, "订阅下载失败：服务器暂时不可用（HTTP 404）"},
             {{502, 403}, 2, "订阅下载失败：服务器暂时不可用（HTTP 403）"},
         }) {
        ScriptedDocument document(item.statuses, "proxies: []\n");
        auto text = fetch_remote_config(transfers, document.url(), SUBSCRIPTION_LABEL, std::nullopt);
        EXPECT_EQ(document.requests(), item.requests);
        if (item.error) {
            ASSERT_FALSE(text.ok());
            EXPECT_EQ(text.error(), *item.error);
        } else {
            ASSERT_TRUE(text.ok()) << text.error();
            EXPECT_EQ(text.value(), "proxies: []\n");
        }
    }
}

TEST(FetchRemoteConfig, EveryTryAsksForTheSameStampedAddressAsPellora) {
    ScriptedDocument document({503, 503, 200}, "x");
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(fetch_remote_config(transfers, document.url() + "?token=a%20b", BOOTSTRAP_LABEL, std::nullopt).ok());
    ASSERT_EQ(document.requests(), 3u);
    const std::string first = document.target(0);
    EXPECT_EQ(document.target(1), first);
    EXPECT_EQ(document.target(2), first);
    ASSERT_EQ(first.rfind("/doc?token=a%20b&_ts=", 0), 0u) << first;
    EXPECT_GE(std::stoll(first.substr(first.find("_ts=") + 4)), before);
    EXPECT_EQ(document.agent(0), "PELLORA");
}

TEST(FetchRemoteConfig, TransportFailuresAndBadAddresses) {
    auto refused = fetch_remote_config(transfers, "http://127.0.0.1:1/sub", SUBSCRIPTION_LABEL, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "订阅下载失败：网络连接暂时不稳定，已自动重试，请稍后再试");

    auto other_scheme = fetch_remote_config(transfers, "ftp://127.0.0.1/sub", BOOTSTRAP_LABEL, std::nullopt);
    ASSERT_FALSE(other_scheme.ok());
    EXPECT_EQ(other_scheme.error(), "引导配置下载失败：网络连接暂时不稳定，已自动重试，请稍后再试");

    auto unparsable = fetch_remote_config(transfers, "not an address", SUBSCRIPTION_LABEL, std::nullopt);
    ASSERT_FALSE(unparsable.ok());
    EXPECT_EQ(unparsable.error().rfind("远程配置地址无效：", 0), 0u) << unparsable.error();

    auto bad_proxy =
        fetch_remote_config(transfers, "http://127.0.0.1:1/sub", SUBSCRIPTION_LABEL, std::string("ftp://127.0.0.1:1"));
    ASSERT_FALSE(bad_proxy.ok());
    EXPECT_EQ(bad_proxy.error().rfind("本地代理地址无效：", 0), 0u) << bad_proxy.error();
}

TEST(FetchRemoteConfig, SecondTryGoesThroughTheLocalProxy) {
    std::atomic<int> direct{0}, proxied{0};
    LoopbackServer origin([&](httplib::Server& s) {
        s.Get("/sub", [&](const httplib::Request&, httplib::Response& response) {
            ++direct;
            response.status = 503;
        });
    });
    LoopbackServer proxy([&](httplib::Server& s) {
        s.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
            ++proxied;
            response.set_content("via proxy", "text/plain");
        });
    });
    auto text = fetch_remote_config(transfers, origin.url("/sub"), SUBSCRIPTION_LABEL, proxy.url(""));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(), "via proxy");
    EXPECT_EQ(direct.load(), 1);
    EXPECT_EQ(proxied.load(), 1);
}

TEST(FetchRemoteConfig, ABodyThatBreaksOffIsRetriedAndOneTooLargeIsRefusedAtOnce) {
    std::atomic<int> huge_requests{0};
    LoopbackServer server([&](httplib::Server& s) {
        s.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(1000, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write("partial", 7);
                return false;  // the connection ends early
            });
        });
        s.Get("/huge", [&](const httplib::Request&, httplib::Response& response) {
            ++huge_requests;
            response.set_content(std::string(DEFAULT_DOCUMENT_LIMIT + 1, 'x'), "text/plain");
        });
    });
    auto broken = fetch_remote_config(transfers, server.url("/broken"), SUBSCRIPTION_LABEL, std::nullopt);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), "订阅读取失败：网络连接中断，已自动重试，请稍后再试");

    auto huge = fetch_remote_config(transfers, server.url("/huge"), BOOTSTRAP_LABEL, std::nullopt);
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error(), "引导配置文件过大：超过 32 MiB");
    EXPECT_EQ(huge_requests.load(), 1);
}

TEST(UpdatedAtMarker, FirstFilledMarkerAmongTheFirstSixteenLines) {
    struct Case {
        std::string text;
        std::optional<std::string> marker;
    };
    std::string sixteen_blank;
    for (int i = 0; i < 16; ++i) sixteen_blank += "# line\n";
    for (const Case& item : std::vector<Case>{
             {"# PELLORA-PROXY-UPDATED-AT: 2025-01-02 03:04\nproxies: []\n", "2025-01-02 03:04"},
             {"a\n# PELLORA-PROXY-UPDATED-AT:   \nb\nc\n  # PELLORA-PROXY-UPDATED-AT:later \r\n", "later"},
             {sixteen_blank + "# PELLORA-PROXY-UPDATED-AT: too late\n", std::nullopt},
             {"# pellora-proxy-updated-at: lower\n", std::nullopt},
             {"\t# PELLORA-PROXY-UPDATED-AT:x", "x"},
             {"", std::nullopt},
         })
        EXPECT_EQ(read_proxy_updated_at(item.text), item.marker) << item.text;
}

TEST(ParseSubscription, KeepsEveryNodeWithItsWholeEntry) {
    auto nodes = parse_subscription(
        "port: 7890\n"
        "proxies:\n"
        "  - {name: 'HK 01', type: ss, server: hk.example, port: 443, cipher: aes-128-gcm, password: 'p w'}\n"
        "  - name: ''\n    type: vmess\n    server: ''\n    port: 0\n    ws-opts: {path: /x}\n"
        "  - !node {name: tagged, type: trojan, server: t.example, port: !!int 8443}\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    ASSERT_EQ(nodes.value().size(), 3u);
    const ProxyNode& first = nodes.value()[0];
    EXPECT_EQ(first.name, "HK 01");
    EXPECT_EQ(first.node_type, "ss");
    EXPECT_EQ(first.server, "hk.example");
    EXPECT_EQ(first.port, 443);
    EXPECT_EQ(first.raw["password"].text(), "p w");
    std::vector<std::string> keys;
    for (const auto& entry : yaml_node_of(first.raw)) keys.push_back(entry.first.as<std::string>());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "type", "server", "port", "cipher", "password"}));
    EXPECT_EQ(nodes.value()[1].port, 0);
    EXPECT_EQ(nodes.value()[1].raw["ws-opts"]["path"].text(), "/x");
    EXPECT_EQ(nodes.value()[2].name, "tagged");
    EXPECT_EQ(nodes.value()[2].port, 8443);
}

TEST(ParseSubscription, ReadsAListOfTwentyThousandEntriesWithItsReferencesResolved) {
    constexpr std::size_t ENTRIES = 20000;
    auto nodes = parse_subscription(testing::world_subscription(ENTRIES));
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    ASSERT_EQ(nodes.value().size(), ENTRIES);
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                          ENTRIES - 1}) {
        EXPECT_EQ(nodes.value()[i].name, testing::world_node_name(i)) << i;
        EXPECT_EQ(nodes.value()[i].port, 10000 + i % 50000) << i;
    }
    const ProxyNode& merged = nodes.value()[3];
    EXPECT_EQ(merged.node_type, "vless");
    EXPECT_FALSE(merged.raw["<<"].valid());
    EXPECT_EQ(merged.raw["flow"].text(), "xtls-rprx-vision");
    // A text under a tag the core does not know is kept as the text the core reads.
    EXPECT_EQ(nodes.value()[1].raw["password"].tagged_kind(), YamlValueKind::Text);
    EXPECT_EQ(nodes.value()[1].raw["password"].text(), testing::digits_of(1));
    EXPECT_EQ(nodes.value()[9].raw["alpn"].at(0).text(), "h3");  // through *id4

    auto written = mihomo_yaml_text(nodes.value(), nodes.value()[0].name, 7890, 9090, "secret");
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(written.value().find("<<"), std::string::npos);
    EXPECT_EQ(written.value().find("*id"), std::string::npos);
}

TEST(ParseSubscription, RefusesWhatIsNotASubscription) {
    const std::string good = "  - {name: a, type: ss, server: s, port: 1}\n";
    struct Case {
        std::string text;
        std::string error;
    };
    for (const Case& item : std::vector<Case>{
             {"", "订阅格式不支持: missing proxies"},
             {"c3M6Ly9ZV1Z6TFRFeU9DMW5ZMjA2Y0dGemN3QDEyNy4wLjAuMTo4Mzg4", "订阅格式不支持: missing proxies"},
             {"- {name: a}\n", "订阅格式不支持: missing proxies"},
             {"proxies: {a: 1}\n", "订阅格式不支持: missing proxies"},
             {"proxies: []\n", "订阅没有可用节点"},
             {"proxies:\n" + good + "  - just text\n", "订阅格式不支持: proxy item is not object"},
             {"proxies:\n  - {name: 7, type: ss, server: s, port: 1}\n", "订阅格式不支持: missing name"},
             {"proxies:\n  - {name: a, server: s, port: 1}\n", "订阅格式不支持: missing type"},
             {"proxies:\n  - {name: a, type: ss, server: true, port: 1}\n", "订阅格式不支持: missing server"},
             {"proxies:\n  - {name: a, type: ss, server: s, port: '443'}\n", "订阅格式不支持: missing port"},
             {"proxies:\n  - {name: a, type: ss, server: s, port: 443.0}\n", "订阅格式不支持: missing port"},
             {"proxies:\n  - {name: a, type: ss, server: s, port: true}\n", "订阅格式不支持: missing port"},
             {"proxies:\n  - {name: a, type: ss, server: s, port: 70000}\n", "订阅格式不支持: invalid port"},
             {"proxies:\n  - {name: a, type: ss, server: s, port: -1}\n", "订阅格式不支持: invalid port"},
             {"proxies:\n" + good + good + "  - {name: c, type: ss, server: s}\n", "订阅格式不支持: missing port"},
             // config.json could not be read back with two keys that it writes alike
             {"proxies:\n  - {name: a, type: ss, server: s, port: 1, port: 2}\n", "订阅格式不支持: 节点 a 含重复的键"},
             {"proxies:\n  - {name: b, type: ss, server: s, port: 1, opts: [{1: x, '1': y}]}\n",
              "订阅格式不支持: 节点 b 含重复的键"},
             {"proxies:\n  - {name: c, type: ss, server: s, port: 1, k: 1, !t k: 2}\n", "订阅格式不支持: 节点 c 含重复的键"},
         }) {
        auto nodes = parse_subscription(item.text);
        ASSERT_FALSE(nodes.ok()) << item.text;
        EXPECT_EQ(nodes.error(), item.error) << item.text;
    }
    auto broken = parse_subscription("proxies: [\n");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().rfind("订阅格式不支持: ", 0), 0u);
    EXPECT_GT(broken.error().size(), std::string("订阅格式不支持: ").size());
}

TEST(ParseBootstrap, ReadsAndChecksTheDocument) {
    auto boot = parse_bootstrap_config(
        "\xEF\xBB\xBF\xEF\xBB\xBF{\"version\":1,\"subscriptionUrl\":\"  https://s.test/sub.yaml \","
        "\"nextBootstrapUrl\":\"  \",\"message\":null,\"updatedAt\":\"today\",\"other\":[1,2]}");
    ASSERT_TRUE(boot.ok()) << boot.error();
    EXPECT_EQ(boot.value().version, 1u);
    EXPECT_EQ(boot.value().subscription_url, "https://s.test/sub.yaml");
    EXPECT_EQ(boot.value().next_bootstrap_url, std::nullopt);
    EXPECT_EQ(boot.value().updated_at, "today");

    auto next = parse_bootstrap_config(R"({"version":1,"subscriptionUrl":"https://s","nextBootstrapUrl":" https://n "})");
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next.value().next_bootstrap_url, "https://n");

    struct Case {
        std::string text;
        std::string error;
    };
    for (const Case& item : std::vector<Case>{
             {R"({"version":2,"subscriptionUrl":""})", "引导配置版本不支持"},
             {R"({"version":1,"subscriptionUrl":"   "})", "引导配置缺少订阅链接"},
             {R"({"version":1})", "引导配置格式错误：missing field `subscriptionUrl`"},
             {R"({"version":1,"version":1,"subscriptionUrl":"https://s"})", "引导配置格式错误：duplicate field `version`"},
             {R"({"version":"1","subscriptionUrl":"https://s"})", "引导配置格式错误：invalid type: string \"1\", expected u32"},
         }) {
        auto read = parse_bootstrap_config(item.text);
        ASSERT_FALSE(read.ok()) << item.text;
        EXPECT_EQ(read.error(), item.error) << item.text;
    }
    for (const std::string text : {"", "{\"version\":1,\"subscriptionUrl\":\"https://s\"} x", "[1]"}) {
        auto read = parse_bootstrap_config(text);
        ASSERT_FALSE(read.ok()) << text;
        EXPECT_EQ(read.error().rfind("引导配置格式错误：", 0), 0u) << read.error();
    }
}

TEST(RemoteAddresses, OnlyHttpsAddressesAreRemembered) {
    EXPECT_TRUE(is_https_address("https://s.test/x"));
    EXPECT_TRUE(is_https_address(" HTTPS://s.test/x "));
    EXPECT_FALSE(is_https_address("http://s.test/x"));
    EXPECT_FALSE(is_https_address("https://"));
    EXPECT_FALSE(is_https_address("file:///etc/passwd"));
}

}  // namespace
}  // namespace pellora
