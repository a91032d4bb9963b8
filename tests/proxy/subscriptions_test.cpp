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
    // The handler runs on the server's threads and reads `statuses_` and `body_` without copying
    // them. The member order below makes sure both exist before the server is built.
    ScriptedDocument(std::vector<int> statuses, std::string body)
        : statuses_(std::move(statuses)), body_(std::move(body)), server_([this](httplib::Server& s) {
              // The request is recorded before the status is chosen, so `targets_.size() - 1` is
              // this request's zero-based index.
              s.Get("/doc", [this](const httplib::Request& request, httplib::Response& response) {
                  // The test thread calls the accessors while handler threads append, so both
                  // vectors are only touched under `mutex_`.
                  std::lock_guard lock(mutex_);
                  targets_.push_back(request.target);
                  agents_.push_back(request.get_header_value("User-Agent"));
                  // Indexing is clamped so the last status repeats. With {503, 503, 200}, request
                  // 1 uses min(0, 2) = 0 and gets 503, while request 4 uses min(3, 2) = 2 and gets
                  // 200.
                  const int status = statuses_[std::min(targets_.size() - 1, statuses_.size() - 1)];
                  response.status = status;
                  // Answers other than 200 carry the fixed body "busy", so a caller that wrongly
                  // accepted one would return "busy" rather than the document.
                  response.set_content(status == 200 ? body_ : "busy", "text/plain; charset=utf-8");
              });
          }) {}

    std::string url() const { return server_.url("/doc"); }
    // Counts every request seen so far, whatever status it was given.
    std::size_t requests() {
        std::lock_guard lock(mutex_);
        return targets_.size();
    }
    // `at` throws `std::out_of_range` when asked for a request that never arrived, so a missing
    // try fails the test instead of reading garbage.
    std::string target(std::size_t index) {
        std::lock_guard lock(mutex_);
        return targets_.at(index);
    }
    std::string agent(std::size_t index) {
        std::lock_guard lock(mutex_);
        return agents_.at(index);
    }

private:
    // Guards `targets_` and `agents_`, the only members the handler changes.
    std::mutex mutex_;
    std::vector<int> statuses_;
    std::string body_;
    std::vector<std::string> targets_;
    std::vector<std::string> agents_;
    // Declared last, so it is constructed after the state its handler uses and destroyed before
    // that state.
    LoopbackServer server_;
};

// Each case gives the scripted statuses, how many requests must arrive, and the error expected, or
// none. Read together, the cases show 503, 429, 408 and 502 being tried again. A 500, 404 or 403
// ends the fetch at once, and its status is named in the error.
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
        // A new server per case keeps each request count starting from zero.
        ScriptedDocument document(item.statuses, "proxies: []\n");
        // With no local proxy given, every try goes straight to the server.
        auto text = fetch_remote_config(transfers, document.url(), SUBSCRIPTION_LABEL, std::nullopt);
        EXPECT_EQ(document.requests(), item.requests);
        if (item.error) {
            // An ASSERT here ends the whole test at the first failing case, so later cases are not
            // reported.
            ASSERT_FALSE(text.ok());
            EXPECT_EQ(text.error(), *item.error);
        } else {
            ASSERT_TRUE(text.ok()) << text.error();
            EXPECT_EQ(text.value(), "proxies: []\n");
        }
    }
}

// The fetch adds a `_ts` stamp after the caller's own query, which keeps its percent-encoding. All
// three tries must ask for the identical target, so the stamp is made once per fetch, not once per
// try.
TEST(FetchRemoteConfig, EveryTryAsksForTheSameStampedAddressAsPellora) {
    ScriptedDocument document({503, 503, 200}, "x");
    // Milliseconds since the epoch are taken before the call. The stamp must be no smaller than
    // this, so it is checked against the same clock and unit.
    const auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    ASSERT_TRUE(fetch_remote_config(transfers, document.url() + "?token=a%20b", BOOTSTRAP_LABEL, std::nullopt).ok());
    ASSERT_EQ(document.requests(), 3u);
    const std::string first = document.target(0);
    EXPECT_EQ(document.target(1), first);
    EXPECT_EQ(document.target(2), first);
    // `rfind(prefix, 0) == 0` is a starts-with check. The `_ts` parameter follows the caller's
    // query with `&`.
    ASSERT_EQ(first.rfind("/doc?token=a%20b&_ts=", 0), 0u) << first;
    EXPECT_GE(std::stoll(first.substr(first.find("_ts=") + 4)), before);
    // Only the first request's User-Agent is checked. The same fetch call makes all three tries.
    EXPECT_EQ(document.agent(0), "PELLORA");
}

TEST(FetchRemoteConfig, TransportFailuresAndBadAddresses) {
    // Nothing is expected to listen on loopback port 1, so the connection is refused. The message
    // carries the subscription label and says the fetch was retried.
    auto refused = fetch_remote_config(transfers, "http://127.0.0.1:1/sub", SUBSCRIPTION_LABEL, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "订阅下载失败：网络连接暂时不稳定，已自动重试，请稍后再试");

    // An address with another scheme gets the same network-failure message as a refused
    // connection, not an invalid-address message, here under the bootstrap label.
    auto other_scheme = fetch_remote_config(transfers, "ftp://127.0.0.1/sub", BOOTSTRAP_LABEL, std::nullopt);
    ASSERT_FALSE(other_scheme.ok());
    EXPECT_EQ(other_scheme.error(), "引导配置下载失败：网络连接暂时不稳定，已自动重试，请稍后再试");

    // Only the prefix is fixed. The rest of the message is not pinned down by this test.
    auto unparsable = fetch_remote_config(transfers, "not an address", SUBSCRIPTION_LABEL, std::nullopt);
    ASSERT_FALSE(unparsable.ok());
    EXPECT_EQ(unparsable.error().rfind("远程配置地址无效：", 0), 0u) << unparsable.error();

    // A bad proxy address is reported as a proxy error, even though the target address itself is
    // well formed.
    auto bad_proxy =
        fetch_remote_config(transfers, "http://127.0.0.1:1/sub", SUBSCRIPTION_LABEL, std::string("ftp://127.0.0.1:1"));
    ASSERT_FALSE(bad_proxy.ok());
    EXPECT_EQ(bad_proxy.error().rfind("本地代理地址无效：", 0), 0u) << bad_proxy.error();
}

// The origin always answers 503. The fetch ends with one direct request and one proxied request,
// which shows the retry after the 503 went through the local proxy and did not reach the origin
// again.
TEST(FetchRemoteConfig, SecondTryGoesThroughTheLocalProxy) {
    std::atomic<int> direct{0}, proxied{0};
    LoopbackServer origin([&](httplib::Server& s) {
        s.Get("/sub", [&](const httplib::Request&, httplib::Response& response) {
            ++direct;
            response.status = 503;
        });
    });
    LoopbackServer proxy([&](httplib::Server& s) {
        // The pattern matches any path, so the proxy answers whatever target the forwarded request
        // carries.
        s.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
            ++proxied;
            response.set_content("via proxy", "text/plain");
        });
    });
    // `url("")` gives the proxy's base address with no path.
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
            // The provider announces 1000 bytes but writes 7 and returns false, so the body breaks
            // off short of its declared length.
            response.set_content_provider(1000, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write("partial", 7);
                return false;  // the connection ends early
            });
        });
        s.Get("/huge", [&](const httplib::Request&, httplib::Response& response) {
            ++huge_requests;
            // One byte over the limit is enough to be refused.
            response.set_content(std::string(DEFAULT_DOCUMENT_LIMIT + 1, 'x'), "text/plain");
        });
    });
    auto broken = fetch_remote_config(transfers, server.url("/broken"), SUBSCRIPTION_LABEL, std::nullopt);
    ASSERT_FALSE(broken.ok());
    // A broken body is retried, and after the retries it fails with a read-interruption message,
    // not a download message.
    EXPECT_EQ(broken.error(), "订阅读取失败：网络连接中断，已自动重试，请稍后再试");

    auto huge = fetch_remote_config(transfers, server.url("/huge"), BOOTSTRAP_LABEL, std::nullopt);
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error(), "引导配置文件过大：超过 32 MiB");
    // A body over the limit is refused after a single request, with no retry.
    EXPECT_EQ(huge_requests.load(), 1);
}

// The marker may be indented with spaces or a tab. Its value is trimmed, including a trailing CR,
// and an empty value is passed over for a later one. Matching is case-sensitive, only the first
// sixteen lines are searched, and empty text has no marker.
TEST(UpdatedAtMarker, FirstFilledMarkerAmongTheFirstSixteenLines) {
    struct Case {
        std::string text;
        std::optional<std::string> marker;
    };
    std::string sixteen_blank;
    // Sixteen lines push the marker to the seventeenth line, just past the search window.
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
    // The entries cover a flow map, a block map with an empty name and server and port 0, and a
    // map under a local tag with an `!!int` port. All three are kept, so this parse does not
    // reject empty fields or port 0.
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
    // `raw` keeps the whole entry, including the quoted password with its space.
    EXPECT_EQ(first.raw["password"].text(), "p w");
    std::vector<std::string> keys;
    // Iterating the underlying YAML node shows the keys in the order the entry wrote them.
    for (const auto& entry : yaml_node_of(first.raw)) keys.push_back(entry.first.as<std::string>());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "type", "server", "port", "cipher", "password"}));
    EXPECT_EQ(nodes.value()[1].port, 0);
    EXPECT_EQ(nodes.value()[1].raw["ws-opts"]["path"].text(), "/x");
    EXPECT_EQ(nodes.value()[2].name, "tagged");
    EXPECT_EQ(nodes.value()[2].port, 8443);
}

TEST(ParseSubscription, ReadsAListOfTwentyThousandEntriesWithItsReferencesResolved) {
    constexpr std::size_t ENTRIES = 20000;
    // The generated document refers back to earlier entries through aliases and merge keys. Five
    // leading entries and the last one are checked by name and port.
    auto nodes = parse_subscription(testing::world_subscription(ENTRIES));
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    ASSERT_EQ(nodes.value().size(), ENTRIES);
    for (std::size_t i :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, ENTRIES - 1}) {
        EXPECT_EQ(nodes.value()[i].name, testing::world_node_name(i)) << i;
        // The port formula comes from the generator. For these indices it is simply 10000 + i.
        EXPECT_EQ(nodes.value()[i].port, 10000 + i % 50000) << i;
    }
    const ProxyNode& merged = nodes.value()[3];
    EXPECT_EQ(merged.node_type, "vless");
    // After the merge is resolved, the `<<` key is gone and the merged `flow` value sits directly
    // in the entry.
    EXPECT_FALSE(merged.raw["<<"].valid());
    EXPECT_EQ(merged.raw["flow"].text(), "xtls-rprx-vision");
    // A text under a tag the core does not know is kept as the text the core reads.
    EXPECT_EQ(nodes.value()[1].raw["password"].tagged_kind(), YamlValueKind::Text);
    EXPECT_EQ(nodes.value()[1].raw["password"].text(), testing::digits_of(1));
    // The `alpn` list is reached through an alias, yet it reads like a literal list.
    EXPECT_EQ(nodes.value()[9].raw["alpn"].at(0).text(), "h3");  // through *id4

    // The node list goes back out as a core configuration. The arguments after the first node's
    // name are the same fixed values the other writing test uses.
    auto written = mihomo_yaml_text(nodes.value(), nodes.value()[0].name, 7890, 9090, "secret");
    ASSERT_TRUE(written.ok()) << written.error();
    // Neither a merge key nor an alias survives in the written text.
    EXPECT_EQ(written.value().find("<<"), std::string::npos);
    EXPECT_EQ(written.value().find("*id"), std::string::npos);
}

TEST(ParseSubscription, RefusesWhatIsNotASubscriptionSayingWhereAndWhatToDo) {
    const std::string not_clash =
        "订阅格式不支持: 没有找到节点列表（proxies），这不是 Clash/Mihomo 格式的订阅；"
        "请换用 Clash/Mihomo 格式的订阅链接";
    const std::string providers_only =
        "订阅格式不支持: 订阅的节点只在代理集（proxy-providers）里，Pellora 只读取直接列在 proxies 下的节点；"
        "请换用直接列出节点的订阅链接（在订阅转换中选择 Clash 格式并不使用代理集）";
    const std::string fix = "。请检查订阅内容，或联系订阅提供者修正";
    const std::string advice = "；请检查订阅内容是否完整，或联系订阅提供者修正";
    // Builds the message for plain words: the cleaned first line, quoted inside fixed surrounding
    // text.
    const auto words = [](const std::string& line) {
        return "订阅格式不支持: 订阅地址返回的是一段文字，不是 Clash/Mihomo 格式的订阅：“" + line +
               "”。请按文字所说处理（例如续费或更新订阅链接），或联系订阅提供者";
    };
    std::string repeated_words;
    // Ten repetitions make the line long enough that the quote has to be cut.
    for (int i = 0; i < 10; ++i) repeated_words += "订阅已过期，";
    struct Case {
        std::string text;
        std::string error;
    };
    // The empty text, the encoded line, a bare list and a `proxies` map all count as "not a node
    // list". Providers with an empty `proxies`, even after a BOM and with CRLF endings, still get
    // the providers message, not "no usable nodes". For four bad entries only the first three
    // reasons are listed, followed by "etc." An integer 1 and a quoted '1' count as duplicate
    // keys.
    for (const Case& item : std::vector<Case>{
             {"", not_clash},
             {"c3M6Ly9ZV1Z6TFRFeU9DMW5ZMjA2Y0dGemN3QDEyNy4wLjAuMTo4Mzg4", not_clash},
             {"- {name: a}\n", not_clash},
             {"proxies: {a: 1}\n", not_clash},
             {"proxies: []\n", "订阅没有可用节点"},
             {"proxy-providers:\n  p1: {type: http, url: 'https://p.example/1', path: ./p1.yaml}\n"
              "proxy-groups:\n  - {name: g, type: select, use: [p1]}\n",
              providers_only},
             {"\xEF\xBB\xBFproxy-providers:\r\n  p1: {type: http, url: 'https://p.example/1'}\r\nproxies: []\r\n",
              providers_only},
             {"proxies:\n  - just text\n",
              "订阅格式不支持: 订阅中的 1 个节点都无法使用：第 1 个节点不是键值形式的节点" + fix},
             {"proxies:\n  - {name: ~, type: ss, server: s, port: 1}\n",
              "订阅格式不支持: 订阅中的 1 个节点都无法使用：第 1 个节点缺少名称（name）" + fix},
             {"proxies:\n  - {name: a, server: s, port: 1}\n  - {name: b, type: ss, server: [s], port: 1}\n"
              "  - {name: c, type: ss, server: s}\n  - {name: d, type: ss, server: s, port: 443.0}\n",
              "订阅格式不支持: 订阅中的 4 个节点都无法使用：第 1 个节点“a”缺少类型（type）；第 2 "
              "个节点“b”缺少服务器地址"
              "（server）；第 3 个节点“c”缺少端口（port）等" +
                  fix},
             {"proxies:\n  - {name: a, type: ss, server: s, port: 70000}\n",
              "订阅格式不支持: 订阅中的 1 个节点都无法使用：第 1 个节点“a”的端口（port）不是 0 到 65535 之间的整数" +
                  fix},
             {"proxies:\n  - {name: b, type: ss, server: s, port: 1, opts: [{1: x, '1': y}]}\n",
              "订阅格式不支持: 订阅中的 1 个节点都无法使用：第 1 个节点“b”含重复的键" + fix},
             // A document that names its node list hears of its fault, JSON and flow documents too.
             {"{\n  \"mode\": \"rule\",\n  \"proxies\": [{\"name\": \"a\" \"type\": \"ss\"}]\n}\n",
              "订阅格式不支持: 第 3 行第 28 列的花括号映射（{ }）没有正确结束" + advice},
             {"'proxies' : [a, b\n", "订阅格式不支持: 第 2 行第 1 列的方括号列表（[ ]）没有正确结束" + advice},
             // Words that fit no other kind are quoted, on one line and cut at a character.
             {"Unauthorized", words("Unauthorized")},
             {"\xEF\xBB\xBF\n# 注释\n  订阅\t状态 " + repeated_words + "\n",
              words("订阅 状态 订阅已过期，订阅已过期，订阅已过期，订阅已过…")},
             {"<html><body>Bad Gateway</body></html>",
              "订阅格式不支持: 订阅地址返回的是网页（HTML），不是 Clash/Mihomo 格式的订阅；订阅链接可能有误或已失效，"
              "也可能是服务器暂时出错。请在浏览器中打开订阅链接查看，稍后再试，或联系订阅提供者"},
         }) {
        // Every case must fail, and its message must match the expected text exactly.
        auto nodes = parse_subscription(item.text);
        ASSERT_FALSE(nodes.ok()) << item.text;
        EXPECT_EQ(nodes.error(), item.error) << item.text;
    }
}

// What the core converts is taken as the core takes it; what it cannot use is left out and told; repeated names
// get a suffix the core accepts. `raw` always carries the name and port the node list shows.
TEST(ParseSubscription, TakesWhatTheCoreTakesAndTellsWhatItChanged) {
    // The comments mark each entry's place and what happens to it. Entry 3 cannot take "HK (2)"
    // because entry 4 already uses that name, so it becomes "HK (3)". Entry 7's name is one the
    // core reserves, so it is renamed too.
    auto read = read_subscription(
        "proxies:\n"
        "  - {name: 999, type: ss, server: a.example, port: '443', password: x}\n"  // 1
        "  - {name: HK, type: ss, server: b.example, port: 443}\n"                  // 2
        "  - {name: HK, type: ss, server: c.example, port: 8443}\n"                 // 3 → HK (3)
        "  - {name: HK (2), type: ss, server: d.example, port: 1}\n"                // 4 keeps its name
        "  - {name: HK, type: vmess, server: e.example}\n"                          // 5 left out
        "  - {name: '999', type: ss, server: f.example, port: !!str 2}\n"           // 6 → 999 (2)
        "  - {name: DIRECT, type: ss, server: g.example, port: 3}\n"                // 7 → DIRECT (2)
        "  - {name: 1.50, type: ss, server: 12345, port: 4}\n");                    // 8
    ASSERT_TRUE(read.ok()) << read.error();
    const std::vector<ProxyNode>& nodes = read.value().nodes;
    std::vector<std::string> names;
    names.reserve(nodes.size());
    for (const ProxyNode& node : nodes) names.push_back(node.name);
    // "1.50" keeps its written form instead of becoming a float, and the skipped entry 5 leaves
    // seven names.
    EXPECT_EQ(names, (std::vector<std::string>{"999", "HK", "HK (3)", "HK (2)", "999 (2)", "DIRECT (2)", "1.50"}));
    for (const ProxyNode& node : nodes) {
        // Every kept entry's `raw` is brought in line with the node: the name as text, and the
        // port as an integer equal to `port`.
        EXPECT_EQ(node.raw["name"].tagged_kind(), YamlValueKind::Text) << node.name;
        EXPECT_EQ(node.raw["name"].text(), node.name);
        EXPECT_EQ(node.raw["port"].tagged_kind(), YamlValueKind::Integer) << node.name;
        EXPECT_EQ(node.raw["port"].scalar().magnitude, node.port) << node.name;
    }
    EXPECT_EQ(nodes[0].port, 443);
    EXPECT_EQ(nodes[0].raw["password"].text(), "x");
    // A server written as a number is turned into text, both on the node and in `raw`.
    EXPECT_EQ(nodes[6].server, "12345");
    EXPECT_EQ(nodes[6].raw["server"].tagged_kind(), YamlValueKind::Text);
    // The notice lists renames first, each with its original position, then the skipped entries,
    // then how many remain usable.
    EXPECT_EQ(
        read.value().notice,
        "有 3 个节点与其他节点或代理核心保留的名称重名，已在名称后加序号区分：第 3 个节点“HK”改名为“HK (3)”；第 6 "
        "个节点“999”改名为"
        "“999 (2)”；第 7 个节点“DIRECT”改名为“DIRECT (2)”。已跳过 1 个无法使用的节点：第 5 个节点“HK”缺少端口（port）；"
        "其余 7 个节点可以使用，如需被跳过的节点，请联系订阅提供者修正");

    // Written for the core, the names and the group agree, and nothing reads as a number.
    auto written = mihomo_yaml_text(nodes, "HK (3)", 7890, 9090, "secret");
    ASSERT_TRUE(written.ok()) << written.error();
    // The written text is reloaded, so the checks see the value kinds the core would read.
    const YAML::Node config = YAML::Load(written.value());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(yaml_value_kind(config["proxies"][i]["name"]), YamlValueKind::Text) << i;
        EXPECT_EQ(config["proxies"][i]["name"].Scalar(), nodes[i].name);
        // The first group lists every node by name, in node order.
        EXPECT_EQ(config["proxy-groups"][0]["proxies"][i].Scalar(), nodes[i].name);
        EXPECT_EQ(yaml_value_kind(config["proxies"][i]["port"]), YamlValueKind::Integer) << i;
    }

    // When nothing was renamed or skipped, there is no notice at all.
    auto plain = read_subscription("proxies:\n  - {name: a, type: ss, server: s, port: 1}\n");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value().notice, std::nullopt);
}

// A port range stands for the port only where the core reads one in its place (hysteria2's `ports`, mieru's
// `port-range`); the node shows the entry's own port, else the range's first. What the core would refuse is left
// out and told, so that it never costs the whole configuration.
TEST(ParseSubscription, PortRangesStandForThePortWhereTheCoreReadsThem) {
    struct Case {
        std::string entry;
        // With a port, the entry is kept and must show that port. Without one, it is skipped, and
        // `reason` is the tail of the notice.
        std::optional<std::uint16_t> port;  // none: left out for `reason`
        std::string reason;
    };
    // The cases show these rules. A range gives its first port, spaces and lists included. An
    // entry's own `port` wins over its range, but a null port falls back to the range. A list
    // value, a port over 65535 or a trailing comma is refused. A bad `port` is refused even when
    // `ports` is present. mieru refuses both keys together. hysteria and ss never read `ports`.
    for (const Case& item : std::vector<Case>{
             {"{name: a, type: hysteria2, server: s, ports: '443,20000-30000'}", 443, ""},
             {"{name: a, type: hysteria2, server: s, ports: 20000-30000}", 20000, ""},
             {"{name: a, type: hysteria2, server: s, ports: ' 5000 - 6000 , 7044'}", 5000, ""},
             {"{name: a, type: hysteria2, server: s, ports: 36712}", 36712, ""},
             {"{name: a, type: hysteria2, server: s, port: '8443', ports: 443-543}", 8443, ""},
             {"{name: a, type: hysteria2, server: s, port: ~, ports: 443-543}", 443, ""},
             {"{name: a, type: mieru, server: s, port-range: 2090-2099}", 2090, ""},
             {"{name: a, type: hysteria2, server: s}", std::nullopt, "缺少端口（port 或 ports）"},
             {"{name: a, type: hysteria2, server: s, ports: [443, 8443]}", std::nullopt,
              "的端口范围（ports）不是有效的端口或端口范围"},
             {"{name: a, type: hysteria2, server: s, ports: 443-70000}", std::nullopt,
              "的端口范围（ports）不是有效的端口或端口范围"},
             {"{name: a, type: hysteria2, server: s, ports: '443,'}", std::nullopt,
              "的端口范围（ports）不是有效的端口或端口范围"},
             {"{name: a, type: hysteria2, server: s, port: 443x, ports: 443}", std::nullopt,
              "的端口（port）不是 0 到 65535 之间的整数"},
             {"{name: a, type: mieru, server: s, port: 2999, port-range: 2090-2099}", std::nullopt,
              "同时写了端口（port）和端口范围（port-range），只能写其中一个"},
             {"{name: a, type: hysteria, server: s, ports: 443-543}", std::nullopt, "缺少端口（port）"},
             {"{name: a, type: ss, server: s, ports: 443-543}", std::nullopt, "缺少端口（port）"},
         }) {
        // The second entry, always valid, keeps the read succeeding when the first is skipped, so
        // skipping can be told apart from failing.
        auto read =
            read_subscription("proxies:\n  - " + item.entry + "\n  - {name: b, type: ss, server: s, port: 1}\n");
        ASSERT_TRUE(read.ok()) << read.error();
        const std::vector<ProxyNode>& nodes = read.value().nodes;
        if (item.port) {
            ASSERT_EQ(nodes.size(), 2u) << item.entry;
            EXPECT_EQ(nodes[0].port, *item.port) << item.entry;
            // The entry goes to the core as it came: no port is added where it had none, the range is unchanged.
            const YAML::Node given = YAML::Load(item.entry);
            // `raw` has a port only where the entry wrote one. A written null counts as written,
            // since `IsDefined` is true for it.
            EXPECT_EQ(nodes[0].raw["port"].valid(), given["port"].IsDefined()) << item.entry;
            for (const char* key : {"ports", "port-range"})
                if (given[key]) {
                    // The range goes through with its exact text, spaces included.
                    EXPECT_EQ(nodes[0].raw[key].text(), given[key].Scalar()) << item.entry;
                }
            EXPECT_EQ(read.value().notice, std::nullopt) << item.entry;
        } else {
            ASSERT_EQ(nodes.size(), 1u) << item.entry;
            EXPECT_EQ(read.value().notice, "已跳过 1 个无法使用的节点：第 1 个节点“a”" + item.reason +
                                               "；其余 1 个节点可以使用，如需被跳过的节点，请联系订阅提供者修正")
                << item.entry;
        }
    }
}

TEST(ParseBootstrap, ReadsAndChecksTheDocument) {
    // Two leading BOMs are stripped and the subscription address is trimmed. A blank next address
    // counts as none, a null message is accepted, and an unknown field is ignored.
    auto boot = parse_bootstrap_config(
        "\xEF\xBB\xBF\xEF\xBB\xBF{\"version\":1,\"subscriptionUrl\":\"  https://s.test/sub.yaml \","
        "\"nextBootstrapUrl\":\"  \",\"message\":null,\"updatedAt\":\"today\",\"other\":[1,2]}");
    ASSERT_TRUE(boot.ok()) << boot.error();
    EXPECT_EQ(boot.value().version, 1u);
    EXPECT_EQ(boot.value().subscription_url, "https://s.test/sub.yaml");
    EXPECT_EQ(boot.value().next_bootstrap_url, std::nullopt);
    EXPECT_EQ(boot.value().updated_at, "today");

    auto next =
        parse_bootstrap_config(R"({"version":1,"subscriptionUrl":"https://s","nextBootstrapUrl":" https://n "})");
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next.value().next_bootstrap_url, "https://n");

    struct Case {
        std::string text;
        std::string error;
    };
    // Version 2 is refused even though its address is empty, so the version is checked first. An
    // address of spaces is treated as missing. Missing, duplicate and mistyped fields pass on the
    // parser's own wording after a fixed prefix.
    for (const Case& item : std::vector<Case>{
             {R"({"version":2,"subscriptionUrl":""})", "引导配置版本不支持"},
             {R"({"version":1,"subscriptionUrl":"   "})", "引导配置缺少订阅链接"},
             {R"({"version":1})", "引导配置格式错误：missing field `subscriptionUrl`"},
             {R"({"version":1,"version":1,"subscriptionUrl":"https://s"})",
              "引导配置格式错误：duplicate field `version`"},
             {R"({"version":"1","subscriptionUrl":"https://s"})",
              "引导配置格式错误：invalid type: string \"1\", expected u32"},
         }) {
        auto read = parse_bootstrap_config(item.text);
        ASSERT_FALSE(read.ok()) << item.text;
        EXPECT_EQ(read.error(), item.error) << item.text;
    }
    // Empty text, content after the object and a top-level array all fail as format errors. Only
    // the prefix is checked.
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
