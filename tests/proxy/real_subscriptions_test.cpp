// Subscriptions in the shapes that providers, converters and aggregator lists write, through the proxy service
// against the stand-in core: what the core reads survives a restart, anchors and merge keys are resolved, and the
// memory a large refresh takes is given back.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "codec/yaml_values.h"
#include "mihomo/proxy_service.h"
#include "proxy_test_support.h"
#include "support/subscription_documents.h"

namespace pellora {
namespace {

// This test program's transfers; no test here stops them.
TransferRegistry transfers;

// A value as the proxy core reads it: a tag it does not know is looked through (a scalar is then its text), plain
// scalars resolve to null, booleans and numbers, quoted ones are texts.
nlohmann::json core_view(const YAML::Node& node) {
    if (!node.IsDefined() || node.IsNull()) return nullptr;
    if (node.IsSequence()) {
        nlohmann::json list = nlohmann::json::array();
        for (const YAML::Node& item : node) list.push_back(core_view(item));
        return list;
    }
    if (node.IsMap()) {
        nlohmann::json mapping = nlohmann::json::object();
        for (const auto& entry : node) mapping[entry.first.Scalar()] = core_view(entry.second);
        return mapping;
    }
    const YamlScalarValue value = yaml_scalar_value(node);
    switch (yaml_value_kind(node)) {
        case YamlValueKind::Null: return nullptr;
        case YamlValueKind::Boolean: return value.boolean;
        case YamlValueKind::Integer:
            if (value.negative) return static_cast<std::int64_t>(value.magnitude);
            return value.magnitude;
        case YamlValueKind::Float: return value.number;
        default: return node.Scalar();
    }
}

nlohmann::json proxies_the_core_reads(const std::filesystem::path& mihomo_yaml) {
    return core_view(YAML::LoadFile(mihomo_yaml.string())["proxies"]);
}

// The process's resident memory in kB: now ("VmRSS") or its peak since the last reset ("VmHWM").
std::size_t status_field_kb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
    return 0;
}

class RealSubscriptions : public testing::ProxyFixture {
protected:
    // The program started anew: a new manager that knows no running core, over the same settings.
    void restart() {
        (void)manager->stop_process();
        manager = create_mihomo_manager(transfers, PELLORA_STANDIN_MIHOMO);
    }
};

TEST_F(RealSubscriptions, WhatTheCoreReadsIsTheSameAfterARestart) {
    struct Case {
        std::string label;
        std::string keys;  // the entry's keys besides name, type, server and port
        std::string key;   // the key looked at
        nlohmann::json read_as;
    };
    const std::vector<Case> cases = {
        {"a verbatim tag on an all-digit password", "cipher: aes-128-gcm, password: !<str> 65086520307764900",
         "password", "65086520307764900"},
        {"the core's own text tag", "cipher: aes-128-gcm, password: !!str 12345678", "password", "12345678"},
        {"a tag of its own on a scalar", "cipher: aes-128-gcm, password: !secret 0042", "password", "0042"},
        {"a tag of its own on a list",
         "cipher: aes-128-gcm, password: pw, alpn: !list [h2, http/1.1]",
         "alpn",
         {"h2", "http/1.1"}},
        {"a tag of its own on a mapping",
         "cipher: aes-128-gcm, password: pw, plugin: v2ray-plugin, plugin-opts: !opts {mode: websocket, mux: true}",
         "plugin-opts",
         {{"mode", "websocket"}, {"mux", true}}},
        {"shared settings merged in", "<<: *shared, password: '1234'", "cipher", "chacha20-ietf-poly1305"},
    };
    std::string document = "x-shared: &shared {cipher: chacha20-ietf-poly1305, udp: true}\nproxies:\n";
    for (std::size_t i = 0; i < cases.size(); ++i)
        document += "  - {name: 'node " + std::to_string(i) + "', type: ss, server: 127.0.0.1, port: 9, " +
                    cases[i].keys + "}\n";
    documents.set("/sub.yaml", {document});

    auto refreshed = ProxyService(*manager, settings).refresh_subscription(documents.url("/sub.yaml"));
    ASSERT_TRUE(refreshed.ok()) << refreshed.error();
    ASSERT_TRUE(refreshed.value().proxy_available) << refreshed.value().message.value_or("");
    const nlohmann::json after_refresh = proxies_the_core_reads(manager->config_path());
    ASSERT_EQ(after_refresh.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(after_refresh[i][cases[i].key], cases[i].read_as) << cases[i].label;
    EXPECT_FALSE(after_refresh.back().contains("<<"));
    EXPECT_EQ(after_refresh.back()["udp"], true);

    restart();
    auto retried = ProxyService(*manager, settings).retry_mihomo();
    ASSERT_TRUE(retried.ok()) << retried.error();
    EXPECT_TRUE(retried.value().running) << retried.value().message.value_or("");
    EXPECT_TRUE(retried.value().proxy_available) << retried.value().message.value_or("");
    const nlohmann::json after_restart = proxies_the_core_reads(manager->config_path());
    ASSERT_EQ(after_restart.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(after_restart[i], after_refresh[i]) << cases[i].label;
}

// Aggregator and converter documents with what cost whole subscriptions before: a repeated name, names written as
// integers, quoted ports, an entry the core cannot use; as written with LF, and with a byte order mark and CRLF.
// Each is refreshed through the stand-in core (which refuses repeated names as the real one does), then the program
// restarts on what was stored.
TEST_F(RealSubscriptions, RepeatedNamesIntegerNamesAndQuotedPortsKeepTheSubscription) {
    const std::string document =
        "# PELLORA-PROXY-UPDATED-AT: 2026-12-15 20:00\n"
        "mixed-port: 7890\n"
        "proxies:\n"
        "  - {name: 🇭🇰 香港 01, type: ss, server: 127.0.0.1, port: 9, cipher: aes-128-gcm, password: pw}\n"
        "  - {name: 999, type: trojan, server: 127.0.0.1, port: '443', password: pw, sni: a.example}\n"
        "  - name: 🇭🇰 香港 01\n    type: vmess\n    server: 127.0.0.1\n    port: \"8443\"\n"
        "    uuid: 0b9d6c1e-3f4a-4e2b-9c1d-2a3b4c5d6e7f\n    alterId: 0\n    cipher: auto\n"
        "  - {name: 1000, type: ss, server: 127.0.0.1, port: 10, cipher: aes-128-gcm, password: pw}\n"
        "  - {name: 无端口, type: ss, server: 127.0.0.1, cipher: aes-128-gcm, password: pw}\n"
        "proxy-groups:\n  - {name: 🚀 节点选择, type: select, proxies: [🇭🇰 香港 01, '999']}\n";
    std::string windows = "\xEF\xBB\xBF" + document;
    for (std::size_t at = 0; (at = windows.find('\n', at)) != std::string::npos; at += 2) windows.insert(at, "\r");
    const std::vector<std::string> expected_names = {"🇭🇰 香港 01", "999", "🇭🇰 香港 01 (2)", "1000"};

    for (const std::string& text : {document, windows}) {
        documents.set("/sub.yaml", {text});
        auto refreshed = ProxyService(*manager, settings).refresh_subscription(documents.url("/sub.yaml"));
        ASSERT_TRUE(refreshed.ok()) << refreshed.error();
        EXPECT_TRUE(refreshed.value().proxy_available) << refreshed.value().message.value_or("");
        EXPECT_EQ(refreshed.value().message,
                  "有 1 个节点与其他节点或代理核心保留的名称重名，已在名称后加序号区分：第 3 个节点“🇭🇰 香港 "
                  "01”改名为“🇭🇰 香港 01 (2)”。"
                  "已跳过 1 个无法使用的节点：第 5 个节点“无端口”缺少端口（port）；其余 4 个节点可以使用，"
                  "如需被跳过的节点，请联系订阅提供者修正");
        AppConfig saved = load_config();
        EXPECT_EQ(testing::node_names(saved), expected_names);

        const nlohmann::json read = proxies_the_core_reads(manager->config_path());
        ASSERT_EQ(read.size(), expected_names.size());
        for (std::size_t i = 0; i < expected_names.size(); ++i) EXPECT_EQ(read[i]["name"], expected_names[i]);
        EXPECT_EQ(read[1]["port"], 443);
        EXPECT_EQ(read[2]["port"], 8443);

        // The renamed node can be chosen in the running core, and the program comes back on it after a restart.
        auto chosen = ProxyService(*manager, settings).select_node("🇭🇰 香港 01 (2)");
        ASSERT_TRUE(chosen.ok()) << chosen.error();
        EXPECT_TRUE(chosen.value().proxy_available) << chosen.value().message.value_or("");
        restart();
        auto retried = ProxyService(*manager, settings).retry_mihomo();
        ASSERT_TRUE(retried.ok()) << retried.error();
        EXPECT_TRUE(retried.value().proxy_available) << retried.value().message.value_or("");
        EXPECT_EQ(retried.value().current_node, "🇭🇰 香港 01 (2)");
        EXPECT_EQ(proxies_the_core_reads(manager->config_path()), read);
    }
}

// A document the core would refuse as a whole, or that holds no node Pellora can use, keeps the nodes in use and
// the running core; the notice says where and what to do, in Chinese.
TEST_F(RealSubscriptions, AnUnusableDocumentKeepsTheNodesInUseAndSaysWhere) {
    documents.set("/sub.yaml", {"proxies:\n  - {name: A, type: ss, server: 127.0.0.1, port: 9, cipher: aes-128-gcm, "
                                "password: pw}\n"});
    ASSERT_TRUE(
        ProxyService(*manager, settings).refresh_subscription(documents.url("/sub.yaml")).value().proxy_available);
    const auto route = manager->current_route();

    std::string deep = "proxies:\n";
    for (int i = 0; i < 21; ++i)
        deep += "  - {name: n" + std::to_string(i) + ", type: ss, server: 127.0.0.1, port: 9, password: pw}\n";
    deep += "  - {name: bad, password: 'p\x07w'}\n";
    documents.set("/bad.yaml", {deep});
    auto refused = ProxyService(*manager, settings).refresh_subscription(documents.url("/bad.yaml"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "订阅格式不支持: 第 23 行第 29 列有不允许出现的控制字符；请检查订阅内容是否完整，"
              "或联系订阅提供者修正");
    EXPECT_EQ(testing::node_names(load_config()), std::vector<std::string>{"A"});
    EXPECT_TRUE(manager->is_process_alive());
    EXPECT_EQ(manager->current_route(), route);

    restart();
    auto retried = ProxyService(*manager, settings).retry_mihomo();
    ASSERT_TRUE(retried.ok()) << retried.error();
    EXPECT_TRUE(retried.value().proxy_available) << retried.value().message.value_or("");
    EXPECT_EQ(retried.value().current_node, "A");
}

// Port-hopping entries give a range in place of the port. They are kept: the core gets each entry as it came (no
// `port` is added), each stored node holds a true port (the entry's own, else the first of its range), and the
// program comes back on them after a restart.
TEST_F(RealSubscriptions, PortHoppingEntriesAreKeptAsTheyCame) {
    const std::string document = testing::port_hopping_subscription();
    documents.set("/sub.yaml", {document});
    auto refreshed = ProxyService(*manager, settings).refresh_subscription(documents.url("/sub.yaml"));
    ASSERT_TRUE(refreshed.ok()) << refreshed.error();
    EXPECT_TRUE(refreshed.value().proxy_available) << refreshed.value().message.value_or("");
    EXPECT_EQ(refreshed.value().message, std::nullopt);

    const AppConfig saved = load_config();
    std::vector<std::uint16_t> ports;
    for (const ProxyNode& node : saved.nodes) ports.push_back(node.port);
    EXPECT_EQ(ports, (std::vector<std::uint16_t>{443, 20000, 8443, 36712, 2090}));
    const nlohmann::json as_given = core_view(YAML::Load(document)["proxies"]);
    EXPECT_EQ(proxies_the_core_reads(manager->config_path()), as_given);

    restart();
    auto retried = ProxyService(*manager, settings).retry_mihomo();
    ASSERT_TRUE(retried.ok()) << retried.error();
    EXPECT_TRUE(retried.value().proxy_available) << retried.value().message.value_or("");
    EXPECT_EQ(retried.value().current_node, saved.nodes.front().name);
    EXPECT_EQ(proxies_the_core_reads(manager->config_path()), as_given);
    EXPECT_TRUE(nodes_equal(load_config().nodes, saved.nodes));
}

// Text that is no Clash/Mihomo document is told as what it is, with what to do, and only a subscription hears of a
// YAML fault, at the fault's own line. Each refusal keeps the nodes in use and the running core, and the program
// comes back on them after a restart.
TEST_F(RealSubscriptions, TextThatIsNoSubscriptionIsToldAsWhatItIs) {
    documents.set("/sub.yaml", {"proxies:\n  - {name: A, type: ss, server: 127.0.0.1, port: 9, cipher: aes-128-gcm, "
                                "password: pw}\n"});
    ASSERT_TRUE(
        ProxyService(*manager, settings).refresh_subscription(documents.url("/sub.yaml")).value().proxy_available);

    const std::string prefix = "订阅格式不支持: ";
    const std::string share_links =
        prefix +
        "订阅内容是逐行的分享链接（如 vmess://、ss://），不是 Clash/Mihomo 格式的订阅；请在订阅提供者处换用 "
        "Clash/Mihomo 格式的订阅链接，或用订阅转换把这些链接转成 Clash 格式";
    const auto web_page = [&](const std::string& title) {
        return prefix + "订阅地址返回的是网页（HTML）“" + title +
               "”，不是 Clash/Mihomo 格式的订阅；订阅链接可能有误或已失效，也可能是服务器暂时出错。请在浏览器中"
               "打开订阅链接查看，稍后再试，或联系订阅提供者";
    };
    const auto words = [&](const std::string& line) {
        return prefix + "订阅地址返回的是一段文字，不是 Clash/Mihomo 格式的订阅：“" + line +
               "”。请按文字所说处理（例如续费或更新订阅链接），或联系订阅提供者";
    };
    const std::string json = prefix +
                             "订阅内容是 JSON 数据（例如 sing-box 的配置），没有节点列表（proxies），不是 Clash/Mihomo "
                             "格式的订阅；请换用 Clash/Mihomo 格式的订阅链接";
    const std::string not_clash =
        prefix + "没有找到节点列表（proxies），这不是 Clash/Mihomo 格式的订阅；请换用 Clash/Mihomo 格式的订阅链接";
    struct Case {
        std::string label;
        std::string text;
        std::string error;
    };
    for (const Case& item : std::vector<Case>{
             {"share links, one name holding a colon", testing::share_link_list(), share_links},
             {"share links that read as one text",
              "\xEF\xBB\xBFss://YWVz@203.0.113.7:8388#HK 01\r\ntrojan://pw@jp.example.net:443#JP 02\r\n", share_links},
             {"a browser check page", testing::browser_check_page(), web_page("Just a moment...")},
             {"a gateway's short 504 page",
              "<html>\r\n<head><title>504 Gateway Time-out</title></head>\r\n<body>\r\n<center><h1>504 Gateway "
              "Time-out</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
              web_page("504 Gateway Time-out")},
             {"a panel's words over lines with colons", testing::expired_notice_text(),
              words("您的订阅已到期，节点已停止服务。")},
             {"a panel's words on one line", "订阅不存在或已被重置\n", words("订阅不存在或已被重置")},
             {"a panel's JSON error", "{\"code\":401,\"msg\":\"token 无效\"}", json},
             {"a sing-box configuration",
              "{\n  \"outbounds\": [\n    {\"type\": \"shadowsocks\", \"tag\": \"hk\", \"server\": \"1.2.3.4\"}\n  "
              "]\n}\n",
              json},
             {"a base64 list", "c3M6Ly9ZV1Z6TFRJMU5pMW5ZMjA2Y0dGemN3QDIwMy4wLjExMy43OjgzODgjSEs=\n", not_clash},
             {"a subscription with a key that lost its colon",
              "mixed-port: 7890\nproxies:\n  - name: B\n    type ss\n    server: 127.0.0.1\n    port: 9\n",
              prefix + "第 4 行第 5 列缺少冒号（:）；请检查订阅内容是否完整，或联系订阅提供者修正"},
         }) {
        SCOPED_TRACE(item.label);
        const auto route = manager->current_route();
        documents.set("/other.yaml", {item.text});
        auto refused = ProxyService(*manager, settings).refresh_subscription(documents.url("/other.yaml"));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), item.error);
        EXPECT_EQ(testing::node_names(load_config()), std::vector<std::string>{"A"});
        EXPECT_TRUE(manager->is_process_alive());
        EXPECT_EQ(manager->current_route(), route);

        restart();
        auto retried = ProxyService(*manager, settings).retry_mihomo();
        ASSERT_TRUE(retried.ok()) << retried.error();
        EXPECT_TRUE(retried.value().proxy_available) << retried.value().message.value_or("");
        EXPECT_EQ(retried.value().current_node, "A");
    }
}

// Runs `count` steps in order, each on a thread of its own; every thread stays alive until the last step has run,
// as the program's pool threads do, so each step allocates from an arena of its own.
void run_each_on_a_live_thread(int count, const std::function<void(int)>& step) {
    std::mutex mutex;
    std::condition_variable changed;
    int turn = 0;
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return turn == i; });
            lock.unlock();
            step(i);
            lock.lock();
            ++turn;
            changed.notify_all();
            changed.wait(lock, [&] { return turn == count; });
        });
    }
    for (std::thread& thread : threads) thread.join();
}

TEST_F(RealSubscriptions, TenLargeRefreshesOnPoolThreadsEndCloseToOne) {
    constexpr std::size_t ENTRIES = 5000;
    documents.set("/sub.yaml", {testing::world_subscription(ENTRIES)});
    std::size_t after_one_kb = 0;
    run_each_on_a_live_thread(10, [&](int i) {
        auto status = ProxyService(*manager, settings).refresh_subscription(documents.url("/sub.yaml"));
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_TRUE(status.value().running) << status.value().message.value_or("");
        if (i == 0) after_one_kb = status_field_kb("VmRSS");
    });
    const std::size_t after_ten_kb = status_field_kb("VmRSS");
    EXPECT_LT(after_ten_kb, after_one_kb + std::size_t{50} * 1024)
        << "ten refreshes ended " << (after_ten_kb - after_one_kb) / 1024 << " MB above one";
    const AppConfig saved = load_config();
    ASSERT_EQ(saved.nodes.size(), ENTRIES);
    EXPECT_EQ(saved.nodes.front().name, testing::world_node_name(0));
}

}  // namespace
}  // namespace pellora
