// The six commands that change the proxy core, against the stand-in core and loopback document servers.

#include <future>

#include "mihomo/operation_lock.h"
#include "mihomo/proxy_service.h"
#include "proxy_test_support.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using testing::node_entry;
using testing::node_names;
using testing::standin_log;
using testing::subscription_of;

// Each test uses the fixture's manager, settings store and loopback document server; serve_managed
// publishes the given node entries as the managed subscription, reached through a bootstrap
// document.
class ProxyCommands : public testing::ProxyFixture {};

TEST_F(ProxyCommands, FirstManagedRefreshStartsTheCoreOnAVerifiedNodeAndStoresTheRoute) {
    // With no node stored before, the first node, A, is the one started and then verified; its 5
    // ms delay keeps it an answering node.
    serve_managed({node_entry("A", "standin-delay-ms: 5"), node_entry("B")});
    auto status = ProxyService(*manager, settings).refresh_managed_subscription();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status.value().running);
    EXPECT_TRUE(status.value().proxy_available);
    EXPECT_EQ(status.value().current_node, "A");
    // No message means the verification found the started node able to reach the probe.
    EXPECT_EQ(status.value().message, std::nullopt);

    AppConfig saved = load_config();
    EXPECT_EQ(node_names(saved), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(saved.current_node, "A");
    EXPECT_EQ(saved.proxy_updated_at, "2025-06-01");
    ASSERT_TRUE(saved.mihomo_route.has_value());
    // The saved route must match the ports and secret of the running core, since a later retry
    // starts from the saved route.
    EXPECT_EQ(saved.mihomo_route->proxy_port, status.value().proxy_port);
    EXPECT_EQ(saved.mihomo_route->controller_port, status.value().controller_port);
    EXPECT_EQ(saved.mihomo_route->secret, manager->current_route()->secret);
    // The subscription's address came from a remote document over plain http: used, never remembered.
    EXPECT_EQ(saved.subscription_url, std::nullopt);

    auto log = standin_log(*manager);
    // Only one delay test: the started node passed, so no other node was measured.
    ASSERT_EQ(log["delayTests"].size(), 1u);  // the verification only
    EXPECT_EQ(log["delayTests"][0]["url"], "https://chatgpt.com/cdn-cgi/trace");
}

TEST_F(ProxyCommands, AFailingSavedNodeSwitchesToTheFastestAnsweringNodeWithoutRestart) {
    // A and D fail while B and C answer; C's 20 ms beats B's 80 ms, so C is chosen although B
    // comes first in the list.
    serve_managed({node_entry("A", "standin-fail: true"), node_entry("B", "standin-delay-ms: 80"),
                   node_entry("C", "standin-delay-ms: 20"), node_entry("D", "standin-fail: true")});
    auto status = ProxyService(*manager, settings).refresh_managed_subscription();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status.value().proxy_available) << status.value().message.value_or("");
    EXPECT_EQ(status.value().current_node, "C");

    auto log = standin_log(*manager);
    // A single selection and the same core: the switch went through the running core's controller
    // instead of a restart.
    EXPECT_EQ(log["selections"], nlohmann::json::array({"C"}));  // same core, switched through the controller
    EXPECT_EQ(load_config().current_node, "C");
    EXPECT_TRUE(load_config().mihomo_route.has_value());
    // mihomo.yaml now starts the core on C.
    EXPECT_NE(manager->current_config_text().value_or("").find("default: C"), std::string::npos);
}

TEST_F(ProxyCommands, WhenEveryNodeFailsTheCoreKeepsRunningUnavailable) {
    // Neither node passes here: A fails outright and B's 5000 ms delay is not accepted as an
    // answer.
    serve_managed({node_entry("A", "standin-fail: true"), node_entry("B", "standin-delay-ms: 5000")});
    auto status = ProxyService(*manager, settings).refresh_managed_subscription();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status.value().running);
    EXPECT_FALSE(status.value().proxy_available);
    EXPECT_EQ(status.value().message, "没有可连接 ChatGPT 的代理节点");
    AppConfig saved = load_config();
    // The current node stays the first one, A, yet no route is saved while no node is available.
    EXPECT_EQ(saved.current_node, "A");
    EXPECT_EQ(saved.mihomo_route, std::nullopt);
    EXPECT_EQ(node_names(saved), (std::vector<std::string>{"A", "B"}));
}

TEST_F(ProxyCommands, ACoreThatCannotStartIsReportedAsSuchWithoutMeasuringNodes) {
    // A short proxy_port_wait of 200 ms makes the wait for a core whose mixed port never opens end
    // quickly, before any node is measured.
    manager = create_mihomo_manager(transfers, PELLORA_STANDIN_MIHOMO, {.proxy_port_wait = 200ms});
    serve_managed({node_entry("A", "standin-no-mixed-port: true"), node_entry("B")});
    auto status = ProxyService(*manager, settings).refresh_managed_subscription();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_FALSE(status.value().proxy_available);
    EXPECT_NE(status.value().message.value_or("").find("没有就绪"), std::string::npos)
        << status.value().message.value_or("");
}

TEST_F(ProxyCommands, ManagedRefreshWithNothingNewLeavesTheCoreAlone) {
    serve_managed({node_entry("A"), node_entry("B")});
    ASSERT_TRUE(ProxyService(*manager, settings).refresh_managed_subscription().value().proxy_available);
    // One more delay test on the running core: a restarted core would have a fresh log.
    auto client = controller_http_client(transfers);
    auto route = manager->current_route();
    ASSERT_TRUE(measure_node_delay(client.value(), route->controller_port, route->secret, "https://p.test/", "B").ok());
    // Dated back, so a new save shows however coarse the file system's clock is.
    const auto written_before = std::filesystem::last_write_time(*config_path()) - 1h;
    std::filesystem::last_write_time(*config_path(), written_before);

    auto again = ProxyService(*manager, settings).refresh_managed_subscription();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(again.value().proxy_available);
    EXPECT_EQ(standin_log(*manager)["delayTests"].size(), 2u);
    // The route is unchanged, so the same core process is still the one in use.
    EXPECT_EQ(manager->current_route(), route);
    // The same nodes make the same bytes, which are not written again: a start with nothing new touches nothing.
    EXPECT_EQ(std::filesystem::last_write_time(*config_path()), written_before);
}

TEST_F(ProxyCommands, ManagedRefreshRemembersOnlyHttpsAddressesOfTheDocuments) {
    settings
        .update([](AppConfig& config) -> Status {
            // An address the user entered earlier, over https, which the managed refresh must not
            // replace.
            config.subscription_url = "https://mine.test/sub.yaml";
            return {};
        })
        .value();
    // The second argument is the next bootstrap address handed on by the served bootstrap; being
    // https it is stored, while the plain http subscription address does not replace the user's
    // one.
    serve_managed({node_entry("A")}, "https://127.0.0.1:1/update/bootstrap.json");
    ASSERT_TRUE(ProxyService(*manager, settings).refresh_managed_subscription().ok());
    AppConfig saved = load_config();
    EXPECT_EQ(saved.bootstrap_url, "https://127.0.0.1:1/update/bootstrap.json");
    EXPECT_EQ(saved.subscription_url, "https://mine.test/sub.yaml");

    // The next managed refresh asks the remembered address (unreachable here) and changes nothing.
    auto next = ProxyService(*manager, settings).refresh_managed_subscription();
    ASSERT_FALSE(next.ok());
    // The remembered address on port 1 cannot be reached; the error appears after the automatic
    // retries and nothing stored changes.
    EXPECT_EQ(next.error(), "引导配置下载失败：网络连接暂时不稳定，已自动重试，请稍后再试");

    // Served again with a plain http next address, the refresh succeeds and the stored bootstrap
    // becomes the fixture's own bootstrap address rather than the http one.
    serve_managed({node_entry("A")}, "http://127.0.0.1:1/update/bootstrap.json");
    ASSERT_TRUE(ProxyService(*manager, settings).refresh_managed_subscription().ok());
    EXPECT_EQ(load_config().bootstrap_url, documents.url("/bootstrap.json"));
}

// The managed refresh's settings change on its own, without documents or a core.
TEST(ManagedSubscriptionChange, ReportsWhatWasStoredBeforeAndKeepsTheBootstrapOfAFailedChange) {
    // TemporaryHome gives the store a config path of its own, so this test needs no fixture,
    // documents or core.
    testing::TemporaryHome home;
    SettingsStore settings{resolve_config_path()};
    // Builds nodes whose raw fields repeat the name and port, so nodes_equal compares the whole
    // node and not only its name.
    auto nodes = [](std::initializer_list<const char*> names) {
        std::vector<ProxyNode> made;
        for (const char* name : names)
            made.push_back(ProxyNode{name, "ss", "s", 443,
                                     flat_value_of(YAML::Load(std::string("name: ") + name + "\nport: 443"))});
        return made;
    };
    auto boot = [](std::string subscription, std::optional<std::string> next) {
        ManagedBootstrapConfig config;
        config.subscription_url = std::move(subscription);
        config.next_bootstrap_url = std::move(next);
        return config;
    };
    ASSERT_TRUE(store_subscription(settings, "https://a", std::nullopt, nodes({"A", "B"})).ok());
    ASSERT_TRUE(store_current_node(settings, "B").ok());

    // B was current and is still in the new list, so it stays chosen; the result also reports the
    // nodes and current node stored before, and the next bootstrap address is stored.
    auto stored = store_managed_subscription(settings, boot("https://b", "https://next/boot"), "t", nodes({"B", "C"}));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().previous_current_node, "B");
    EXPECT_TRUE(nodes_equal(stored.value().previous_nodes, nodes({"A", "B"})));
    EXPECT_EQ(stored.value().chosen_node, "B");
    EXPECT_EQ(stored.value().config.bootstrap_url, "https://next/boot");
    EXPECT_TRUE(nodes_equal(load_config().nodes, nodes({"B", "C"})));

    // A change that carries no next bootstrap address keeps the stored one.
    auto kept = store_managed_subscription(settings, boot("https://c", std::nullopt), std::nullopt, nodes({"D"}));
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value().config.bootstrap_url, "https://next/boot");

    // A failing change leaves the bootstrap address it would have set unwritten too.
    auto failed = store_managed_subscription(settings, boot("https://d", "https://other/boot"), std::nullopt, {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(load_config().bootstrap_url, "https://next/boot");
}

TEST_F(ProxyCommands, BadSubscriptionsFailAndKeepTheStoredNodes) {
    serve_managed({node_entry("A"), node_entry("B")});
    ASSERT_TRUE(ProxyService(*manager, settings).refresh_managed_subscription().ok());
    const AppConfig before = load_config();
    struct Case {
        std::string document;
        std::string error;
    };
    // Each row is one kind of bad document: an empty list, a base64 line, nodes only in
    // proxy-providers, and a port that is no integer; each error names what was wrong.
    for (const Case& item : std::vector<Case>{
             {"proxies: []\n", "订阅没有可用节点"},
             {"c3M6Ly9hYmM=\n",
              "订阅格式不支持: 没有找到节点列表（proxies），这不是 Clash/Mihomo 格式的订阅；"
              "请换用 Clash/Mihomo 格式的订阅链接"},
             {"mixed-port: 7890\nproxy-providers:\n  p: {type: http, url: 'https://p.example/'}\n",
              "订阅格式不支持: 订阅的节点只在代理集（proxy-providers）里，Pellora 只读取直接列在 proxies 下的节点；"
              "请换用直接列出节点的订阅链接（在订阅转换中选择 Clash 格式并不使用代理集）"},
             {"proxies:\n  - {name: a, type: ss, server: s, port: '443x'}\n",
              "订阅格式不支持: 订阅中的 1 个节点都无法使用：第 1 个节点“a”的端口（port）不是 0 到 65535 之间的整数。"
              "请检查订阅内容，或联系订阅提供者修正"},
         }) {
        // Every row is served at the same path, replacing the previous document.
        documents.set("/bad.yaml", {item.document});
        auto status = ProxyService(*manager, settings).refresh_subscription(documents.url("/bad.yaml"));
        ASSERT_FALSE(status.ok()) << item.document;
        EXPECT_EQ(status.error(), item.error);
        AppConfig after = load_config();
        EXPECT_TRUE(nodes_equal(after.nodes, before.nodes));
        EXPECT_EQ(after.subscription_url, before.subscription_url);
    }
    // A blank address is refused on its own, after trimming, with a prompt to enter one.
    auto blank = ProxyService(*manager, settings).refresh_subscription("   ");
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error(), "请输入 Clash/Mihomo 订阅链接");
}

TEST_F(ProxyCommands, RefreshSubscriptionStoresTheTrimmedAddress) {
    documents.set("/mine.yaml", {subscription_of({node_entry("M")})});
    // Spaces around the address are trimmed before it is fetched and stored.
    auto status = ProxyService(*manager, settings).refresh_subscription("  " + documents.url("/mine.yaml") + " ");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status.value().proxy_available);
    AppConfig saved = load_config();
    EXPECT_EQ(saved.subscription_url, documents.url("/mine.yaml"));
    // A subscription the user entered leaves proxy_updated_at unset, unlike the managed refresh.
    EXPECT_EQ(saved.proxy_updated_at, std::nullopt);
    EXPECT_EQ(saved.current_node, "M");
}

TEST_F(ProxyCommands, SelectNodeSwitchesARunningCoreThroughTheController) {
    serve_managed({node_entry("A"), node_entry("B")});
    ASSERT_TRUE(ProxyService(*manager, settings).refresh_managed_subscription().value().proxy_available);
    const auto route = manager->current_route();

    // The name is trimmed before lookup; the switch keeps the controller port and rewrites the
    // saved core config to start on B.
    auto status = ProxyService(*manager, settings).select_node(" B ");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status.value().proxy_available);
    EXPECT_EQ(status.value().current_node, "B");
    EXPECT_EQ(standin_log(*manager)["selections"], nlohmann::json::array({"B"}));
    EXPECT_EQ(manager->current_route()->controller_port, route->controller_port);
    EXPECT_NE(manager->current_config_text().value_or("").find("default: B"), std::string::npos);
    EXPECT_EQ(load_config().current_node, "B");

    // A blank name is refused before lookup; names match exactly, so "b" does not find B.
    for (const auto& [name, error] : std::vector<std::pair<std::string, std::string>>{
             {"  ", "节点名称不能为空"}, {"Z", "节点不存在"}, {"b", "节点不存在"}}) {
        auto refused = ProxyService(*manager, settings).select_node(name);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), error);
    }
}

TEST_F(ProxyCommands, SelectNodeStartsAStoppedCoreOnThatNodeOnly) {
    // B fails its test; selecting it after the core was stopped starts the core on B alone and
    // reports it unavailable instead of falling back to A.
    serve_managed({node_entry("A"), node_entry("B", "standin-fail: true")});
    ASSERT_TRUE(ProxyService(*manager, settings).refresh_managed_subscription().value().proxy_available);
    ASSERT_TRUE(manager->stop_process().ok());

    auto status = ProxyService(*manager, settings).select_node("B");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status.value().running);
    EXPECT_FALSE(status.value().proxy_available);
    EXPECT_EQ(status.value().message.value_or("").rfind("当前节点 B 无法连接 ChatGPT：", 0), 0u);
    EXPECT_EQ(standin_log(*manager)["delayTests"].size(), 1u);  // no other node tried
    EXPECT_EQ(load_config().current_node, "B");
}

TEST_F(ProxyCommands, RetryReusesTheRememberedRoute) {
    serve_managed({node_entry("A")});
    ASSERT_TRUE(ProxyService(*manager, settings).refresh_managed_subscription().value().proxy_available);
    const auto route = manager->current_route();
    ASSERT_TRUE(manager->stop_process().ok());

    // The retry starts the core on the remembered route, so the ports and secret come back
    // unchanged.
    auto status = ProxyService(*manager, settings).retry_mihomo();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status.value().proxy_available);
    EXPECT_EQ(manager->current_route(), route);

    // With no nodes and no current node there is nothing to start, so the retry is refused.
    settings
        .update([](AppConfig& config) -> Status {
            config.nodes.clear();
            config.current_node.reset();
            return {};
        })
        .value();
    auto nothing = ProxyService(*manager, settings).retry_mihomo();
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error(), "没有可重试的代理配置");
}

TEST_F(ProxyCommands, FastestNodeIsSelectedInTheRunningCore) {
    // Measuring needs a running core, so it is refused before any subscription is loaded.
    auto refused = ProxyService(*manager, settings).test_nodes_and_select_fastest();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Mihomo 未运行，无法测速");

    serve_managed({node_entry("A", "standin-delay-ms: 120"), node_entry("B", "standin-delay-ms: 15"),
                   node_entry("C", "standin-fail: true")});
    ASSERT_TRUE(ProxyService(*manager, settings).refresh_managed_subscription().value().proxy_available);
    auto status = ProxyService(*manager, settings).test_nodes_and_select_fastest();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status.value().proxy_available);
    EXPECT_EQ(status.value().current_node, "B");
    EXPECT_EQ(load_config().current_node, "B");
    auto log = standin_log(*manager);
    EXPECT_EQ(log["selections"], nlohmann::json::array({"B"}));
    // The current site is DeepSeek (direct), so the nodes are measured against the ChatGPT probe.
    EXPECT_EQ(log["delayTests"][1]["url"], "https://chatgpt.com/cdn-cgi/trace");
}

TEST_F(ProxyCommands, FastestNodeFailsWhenNoNodeAnswers) {
    // With every node failing, the command errors instead of selecting one.
    serve_managed({node_entry("A", "standin-fail: true")});
    ASSERT_TRUE(ProxyService(*manager, settings).refresh_managed_subscription().ok());
    auto status = ProxyService(*manager, settings).test_nodes_and_select_fastest();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "没有可用节点");
}

TEST_F(ProxyCommands, OfTwoOverlappingRefreshesTheNewerActs) {
    // The row holds status 200, no delay and a flag that keeps the answer back until
    // documents.release().
    documents.set("/slow.yaml", {subscription_of({node_entry("Slow")}), 200, 0ms, /*held=*/true});
    documents.set("/fast.yaml", {subscription_of({node_entry("Fast")})});
    auto older = std::async(std::launch::async, [&] {
        return ProxyService(*manager, settings).refresh_subscription(documents.url("/slow.yaml"));
    });
    // The older one has begun once its document is asked for; it gets it only after the newer one has acted.
    EXPECT_TRUE(documents.wait_for_requests("/slow.yaml", 1)) << "the older refresh never asked for its document";
    auto newer = ProxyService(*manager, settings).refresh_subscription(documents.url("/fast.yaml"));
    documents.release();
    ASSERT_TRUE(newer.ok()) << newer.error();
    EXPECT_EQ(newer.value().current_node, "Fast");
    auto older_status = older.get();
    ASSERT_TRUE(older_status.ok()) << older_status.error();
    // Overtaken by a newer request, the older refresh stores nothing and answers the status the
    // core has now.
    EXPECT_EQ(older_status.value(), manager->status_snapshot());
    AppConfig saved = load_config();
    EXPECT_EQ(node_names(saved), (std::vector<std::string>{"Fast"}));
    EXPECT_EQ(saved.subscription_url, documents.url("/fast.yaml"));
}

TEST_F(ProxyCommands, ABlankRefreshStillMakesOlderRequestsStale) {
    documents.set("/slow.yaml", {subscription_of({node_entry("Slow")}), 200, 0ms, /*held=*/true});
    auto older = std::async(std::launch::async, [&] {
        return ProxyService(*manager, settings).refresh_subscription(documents.url("/slow.yaml"));
    });
    EXPECT_TRUE(documents.wait_for_requests("/slow.yaml", 1)) << "the older refresh never asked for its document";
    // The blank address is refused, yet the refresh still counts as newer, so the older one acts
    // on nothing: no core runs and no nodes are stored.
    EXPECT_EQ(ProxyService(*manager, settings).refresh_subscription("").error(), "请输入 Clash/Mihomo 订阅链接");
    documents.release();
    auto older_status = older.get();
    ASSERT_TRUE(older_status.ok());
    EXPECT_FALSE(older_status.value().running);
    EXPECT_TRUE(load_config().nodes.empty());
}

TEST_F(ProxyCommands, AHolderOfTheLockFinishesEvenWhenANewerTicketIsTaken) {
    serve_managed({node_entry("A")});
    // Taking a ticket and locking with it stands for a command that is already acting.
    ProxyTicket ticket = manager->operations().take_ticket();
    auto guard = manager->operations().lock(ticket);
    ASSERT_TRUE(guard.has_value());
    // A newer request waits for the lock; the holder's ticket is not looked at again.
    auto newer =
        std::async(std::launch::async, [&] { return ProxyService(*manager, settings).refresh_managed_subscription(); });
    // Once it has fetched its documents, all that is left to it needs the lock.
    EXPECT_TRUE(documents.wait_for_requests("/sub.yaml", 1)) << "the newer request never fetched its subscription";
    // The newer request has fetched its documents but cannot go on without the lock.
    EXPECT_EQ(newer.wait_for(0ms), std::future_status::timeout);
    // Releasing the guard lets the newer request take the lock and finish.
    guard.reset();
    auto status = newer.get();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status.value().proxy_available);
    // The older ticket can no longer lock, since a newer ticket has been taken since.
    EXPECT_FALSE(manager->operations().lock(ticket).has_value());
}

TEST_F(ProxyCommands, AHungCoreEndsAtTheSafetyLimitAndFreesTheNextCommand) {
    // The manager's controller limit, not the program's, is what the service waits for; the commands that do get
    // an answer must still get it within the limit on a busy machine.
    const MihomoManagerOptions options{.controller_time_limit = 1s};
    manager = create_mihomo_manager(transfers, PELLORA_STANDIN_MIHOMO, options);
    serve_managed({node_entry("A"), node_entry("H", "standin-hang: true")});
    ASSERT_TRUE(ProxyService(*manager, settings).refresh_managed_subscription().value().proxy_available);

    const auto started = std::chrono::steady_clock::now();
    auto hung =
        ProxyService(*manager, settings).select_node("H");  // selection, then the restarted core's check, both hang
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(hung.ok()) << hung.error();
    EXPECT_FALSE(hung.value().proxy_available);
    EXPECT_EQ(hung.value().message.value_or("").rfind("当前节点 H 无法连接 ChatGPT：网络请求超时，", 0), 0u)
        << hung.value().message.value_or("");
    // Two hangs, the selection and the restarted core's check, each end at the 1 s limit, so at
    // least 2 s pass; the extra 5 s leaves room for a busy machine.
    EXPECT_GE(took, 2 * options.controller_time_limit);
    EXPECT_LT(took, 2 * options.controller_time_limit + 5s);

    // The hung node does not block the next command: selecting A works and the proxy is available
    // again.
    auto next = ProxyService(*manager, settings).select_node("A");
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_TRUE(next.value().proxy_available);
    EXPECT_EQ(next.value().current_node, "A");
}

// The program shares one service, holding its built-in addresses, among all six commands: only the default and the
// managed refresh may fetch from them; the others, with nothing to act on, still refuse without a request.
TEST_F(ProxyCommands, OnlyTheDefaultAndManagedRefreshReachTheBuiltInAddresses) {
    documents.set("/built-in/bootstrap.json", {testing::bootstrap_of(documents.url("/built-in/missing.yaml"))});
    // The service is given built-in bootstrap and default subscription addresses on the loopback
    // server, so each request to them is counted.
    ProxyService service(*manager, settings,
                         {documents.url("/built-in/bootstrap.json"), documents.url("/built-in/default.yaml")});

    EXPECT_EQ(service.refresh_subscription("  ").error(), "请输入 Clash/Mihomo 订阅链接");
    EXPECT_EQ(service.retry_mihomo().error(), "没有可重试的代理配置");
    EXPECT_EQ(service.select_node("A").error(), "节点不存在");
    EXPECT_EQ(service.test_nodes_and_select_fastest().error(), "Mihomo 未运行，无法测速");
    // None of the four refusals above reached either built-in address.
    EXPECT_EQ(documents.requests("/built-in/bootstrap.json"), 0);
    EXPECT_EQ(documents.requests("/built-in/default.yaml"), 0);

    // The default refresh asks the default subscription once; the managed one asks the bootstrap,
    // then the subscription it names, which nothing serves.
    EXPECT_FALSE(service.refresh_default_subscription().ok());
    EXPECT_EQ(documents.requests("/built-in/default.yaml"), 1);
    EXPECT_FALSE(service.refresh_managed_subscription().ok());
    EXPECT_EQ(documents.requests("/built-in/bootstrap.json"), 1);
    EXPECT_EQ(documents.requests("/built-in/missing.yaml"), 1);
}

}  // namespace
}  // namespace pellora
