// Controller requests and node checks, against a scripted loopback controller and against the stand-in core.

#include "mihomo/controller.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "mihomo/probes.h"
#include "mihomo/proxy_service.h"
#include "mihomo_test_support.h"
#include "support/loopback_server.h"
#include "support/test_home.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::node_from_yaml;

// This test program's transfers; no test here stops them.
TransferRegistry transfers;

// Builds the HTTP client the tests use, over the shared transfers registry. The limit defaults to
// CONTROLLER_TIME_LIMIT; the hung-controller tests pass a much shorter one so that they end
// quickly.
HttpClient client_with_limit(std::chrono::milliseconds limit = CONTROLLER_TIME_LIMIT) {
    auto client = controller_http_client(transfers, limit);
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

// Checks encode_path_segment and controller_error_text. Letters, digits and - . _ ~ pass
// unchanged, and every other byte becomes %XX. So "香港", six UTF-8 bytes, becomes six escapes, and
// "%" itself becomes %25. The error text gives the status with a phrase for it, then the body as
// detail.
TEST(ControllerText, NodeNamesAreEscapedByteByByte) {
    struct Case {
        std::string name;
        std::string escaped;
    };
    for (const Case& item : std::vector<Case>{
             {"HK 01/A", "HK%2001%2FA"},
             {"a-b.c_d~e", "a-b.c_d~e"},
             {"香港", "%E9%A6%99%E6%B8%AF"},
             {"100%+?#&=", "100%25%2B%3F%23%26%3D"},
         })
        EXPECT_EQ(encode_path_segment(item.name), item.escaped) << item.name;

    EXPECT_EQ(controller_error_text(404, R"({"message":"Resource not found"})"),
              R"(代理核心拒绝了请求：HTTP 404（找不到请求的内容）。详细信息：{"message":"Resource not found"})");
    // With an empty body the detail part is left out, and an uncommon status such as 599 gets the
    // general server-error phrase.
    EXPECT_EQ(controller_error_text(599, ""), "代理核心拒绝了请求：HTTP 599（服务器错误）");
}

// A controller whose answers the test scripts per node name.
struct ScriptedController {
    // What the controller sends for one node. The wait holds the request open before the reply, so
    // that several requests overlap and the peak of in_flight can be measured.
    struct Answer {
        int status = 200;
        std::string body;
        std::chrono::milliseconds wait{0};
    };
    // Guards every field below, because the loopback server runs handlers on its own threads.
    std::mutex mutex;
    std::map<std::string, Answer> answers;
    std::vector<httplib::Request> requests;
    std::vector<std::string> started;
    // For each node name, how many requests had finished when that name arrived. This shows
    // whether a request had to wait for a slot.
    std::map<std::string, int> finished_before_start;
    int finished = 0;
    // Requests now inside the handler; most_in_flight keeps the highest value this reached.
    int in_flight = 0;
    int most_in_flight = 0;
    std::unique_ptr<LoopbackServer> server;

    ScriptedController() {
        server = std::make_unique<LoopbackServer>([this](httplib::Server& s) {
            auto handle = [this](const httplib::Request& request, httplib::Response& response) {
                Answer answer;
                {
                    std::lock_guard lock(mutex);
                    requests.push_back(request);
                    // The raw target: the name as it was escaped on the wire.
                    std::string name = request.target.substr(std::string("/proxies/").size());
                    // Cuts at the first '/' or '?'. So "/proxies/HK%2001%2FA/delay?timeout=…"
                    // yields "HK%2001%2FA", and "/proxies/Manual" is kept whole.
                    name = name.substr(0, name.find_first_of("/?"));
                    started.push_back(name);
                    finished_before_start[name] = finished;
                    most_in_flight = std::max(most_in_flight, ++in_flight);
                    // A name with no script gets the default Answer: 200, an empty body and no
                    // wait.
                    if (answers.count(name)) answer = answers[name];
                }
                // Sleeps outside the lock so other handlers can enter meanwhile. Under the lock,
                // most_in_flight could never exceed 1.
                std::this_thread::sleep_for(answer.wait);
                {
                    std::lock_guard lock(mutex);
                    --in_flight;
                    ++finished;
                }
                response.status = answer.status;
                // An empty body sends no content, as with the 204 of a selection.
                if (!answer.body.empty()) response.set_content(answer.body, "application/json");
            };
            // One handler serves both the delay GETs and the selection PUTs.
            s.Get(R"(/proxies/.*)", handle);
            s.Put(R"(/proxies/.*)", handle);
        });
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(server->port()); }
};

// The secret goes out as a Bearer header, and an empty secret sends no Authorization header at
// all. The query puts timeout=3000 before the percent-encoded url.
TEST(Controller, DelayRequestCarriesTheSecretOnlyWhenSetAndQueryInOrder) {
    ScriptedController controller;
    controller.answers["HK%2001%2FA"] = {200, R"({"delay":123,"extra":true})"};
    auto client = client_with_limit();

    auto delay = measure_node_delay(client, controller.port(), "s3cret", "https://chatgpt.com/cdn-cgi/trace", "HK 01/A");
    ASSERT_TRUE(delay.ok()) << delay.error();
    EXPECT_EQ(delay.value(), 123u);
    auto no_secret = measure_node_delay(client, controller.port(), "", "https://chatgpt.com/cdn-cgi/trace", "HK 01/A");
    ASSERT_TRUE(no_secret.ok()) << no_secret.error();

    // Both calls return only after their answers, so both requests are recorded by now.
    ASSERT_EQ(controller.requests.size(), 2u);
    const httplib::Request& first = controller.requests[0];
    EXPECT_EQ(first.target, "/proxies/HK%2001%2FA/delay?timeout=3000&url=https%3A%2F%2Fchatgpt.com%2Fcdn-cgi%2Ftrace");
    EXPECT_EQ(first.get_header_value("Authorization"), "Bearer s3cret");
    EXPECT_FALSE(controller.requests[1].has_header("Authorization"));
}

// A 200 answer without a numeric delay fails with the JSON reader's own message. A non-2xx answer
// fails with controller_error_text of its status and body.
TEST(Controller, DelayAnswersThatAreNoDelayFail) {
    ScriptedController controller;
    controller.answers["nodelay"] = {200, R"({"message":"ok"})"};
    controller.answers["text"] = {200, R"({"delay":"12"})"};
    controller.answers["gone"] = {404, R"({"message":"Resource not found"})"};
    controller.answers["slow"] = {504, R"({"message":"Timeout"})"};
    auto client = client_with_limit();
    struct Case {
        std::string node;
        std::string error;
    };
    for (const Case& item : std::vector<Case>{
             {"nodelay", "missing field `delay`"},
             {"text", "invalid type: string \"12\", expected u64"},
             {"gone",
              R"(代理核心拒绝了请求：HTTP 404（找不到请求的内容）。详细信息：{"message":"Resource not found"})"},
             {"slow", R"(代理核心拒绝了请求：HTTP 504（网关超时）。详细信息：{"message":"Timeout"})"},
         }) {
        auto delay = measure_node_delay(client, controller.port(), "", "https://p.test/", item.node);
        ASSERT_FALSE(delay.ok()) << item.node;
        EXPECT_EQ(delay.error(), item.error) << item.node;
    }
    // Nothing listens on port 1, so the connection is refused. Only the leading connection-failure
    // text is checked, since rfind at 0 tests for a prefix.
    auto refused = measure_node_delay(client, 1, "", "https://p.test/", "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("无法连接到服务器，", 0), 0u) << refused.error();
}

// Selection PUTs {"name": node} as JSON to the Manual group, with the UTF-8 name unescaped in the
// body. A 204 with no body counts as success.
TEST(Controller, SelectionSendsTheNameAsJsonToTheManualGroup) {
    ScriptedController controller;
    controller.answers["Manual"] = {204, ""};
    auto client = client_with_limit();
    ASSERT_TRUE(select_proxy_node(client, controller.port(), "k", "香港 01").ok());
    ASSERT_EQ(controller.requests.size(), 1u);
    const httplib::Request& request = controller.requests[0];
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.target, "/proxies/Manual");
    EXPECT_EQ(request.body, R"({"name":"香港 01"})");
    EXPECT_EQ(request.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(request.get_header_value("Authorization"), "Bearer k");

    // The same group refusing with 400 turns into the standard error text, with the core's message
    // as detail.
    controller.answers["Manual"] = {400, R"({"message":"Selector update error: proxy not exist"})"};
    Status refused = select_proxy_node(client, controller.port(), "k", "nope");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(
        refused.error(),
        R"(代理核心拒绝了请求：HTTP 400（请求无效）。详细信息：{"message":"Selector update error: proxy not exist"})");
}

// PortHolder accepts connections but never replies. With a 300 ms limit, both calls must fail with
// the timeout prefix well inside 3 s.
TEST(Controller, AHungControllerEndsAtTheClientsLimit) {
    testing::PortHolder hung;  // listens, never answers
    auto client = client_with_limit(300ms);
    const auto started = std::chrono::steady_clock::now();
    auto delay = measure_node_delay(client, hung.port(), "", "https://p.test/", "A");
    Status selected = select_proxy_node(client, hung.port(), "", "A");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ASSERT_FALSE(delay.ok());
    ASSERT_FALSE(selected.ok());
    EXPECT_EQ(delay.error().rfind("网络请求超时，", 0), 0u) << delay.error();
    EXPECT_EQ(selected.error().rfind("网络请求超时，", 0), 0u) << selected.error();
    // The default limit is above 3 s, so ending under 3 s proves the short client limit was used.
    EXPECT_GT(CONTROLLER_TIME_LIMIT, std::chrono::milliseconds(3000));
}

// Only the names matter here: the scripted controller answers by name, whatever server and port
// each node lists.
AppConfig config_with_nodes(const std::vector<std::string>& names) {
    AppConfig config;
    for (const auto& name : names)
        config.nodes.push_back(node_from_yaml("{name: '" + name + "', type: ss, server: 127.0.0.1, port: 1}"));
    return config;
}

// n1–n8 each hold a slot for 200 ms. With at most eight in flight, n9 can start only after one of
// them ends, and finished_before_start["n9"] >= 1 shows this. n3 fails with 503 and is skipped, so
// n9's 50 beats the 101–108 of the rest.
TEST(TestAllNodes, RunsAtMostEightAtOnceAndPicksTheSmallestDelay) {
    ScriptedController controller;
    // The first eight hold their slots for a while; the ninth may only start once one of them is done.
    for (int i = 1; i <= 8; ++i)
        controller.answers["n" + std::to_string(i)] = {200, "{\"delay\":" + std::to_string(100 + i) + "}", 200ms};
    controller.answers["n9"] = {200, R"({"delay":50})"};
    controller.answers["n3"] = {503, R"({"message":"An error occurred in the delay test"})", 200ms};
    auto client = client_with_limit();
    MihomoRoute route{"n1", "", 0, controller.port()};

    auto best = test_all_nodes(client, route, config_with_nodes({"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"}),
                               "https://p.test/");
    EXPECT_EQ(best, "n9");
    EXPECT_LE(controller.most_in_flight, 8);
    EXPECT_GT(controller.most_in_flight, 1);
    ASSERT_EQ(controller.started.size(), 9u);
    EXPECT_GE(controller.finished_before_start["n9"], 1);

    // With no nodes the result is nullopt, and no request is sent.
    EXPECT_EQ(test_all_nodes(client, route, AppConfig{}, "https://p.test/"), std::nullopt);
    EXPECT_EQ(controller.started.size(), 9u);  // nothing sent for no nodes

    // When every node fails there is no best node either.
    controller.answers["n1"] = {503, "{}"};
    controller.answers["n2"] = {503, "{}"};
    EXPECT_EQ(test_all_nodes(client, route, config_with_nodes({"n1", "n2"}), "https://p.test/"), std::nullopt);
}

// "late" and "early" both report 80, but "early" answers after 10 ms against 300 ms, and it wins
// though listed last. "slower" answers at once yet loses with 90, so delay decides before
// finishing order.
TEST(TestAllNodes, OfEqualDelaysTheOneThatFinishedFirstWins) {
    ScriptedController controller;
    controller.answers["late"] = {200, R"({"delay":80})", 300ms};
    controller.answers["early"] = {200, R"({"delay":80})", 10ms};
    controller.answers["slower"] = {200, R"({"delay":90})", 0ms};
    auto client = client_with_limit();
    MihomoRoute route{"late", "", 0, controller.port()};
    EXPECT_EQ(test_all_nodes(client, route, config_with_nodes({"late", "slower", "early"}), "https://p.test/"), "early");
}

// The stand-in core started by a real manager, on the nodes given as YAML entries.
class VerifyWithCore : public ::testing::Test {
protected:
    // Declared first, so it is constructed before the settings and manager that follow it.
    testing::TemporaryHome home;
    SettingsStore settings{resolve_config_path()};
    std::shared_ptr<MihomoManager> manager = create_mihomo_manager(transfers, PELLORA_STANDIN_MIHOMO);

    // Builds nodes from the YAML entries and prepares the route for `node`. It starts the core and
    // expects the proxy available, then returns the plan that verify_current_node checks.
    MihomoLaunchPlan start(const std::vector<std::string>& entries, const std::string& node) {
        AppConfig config;
        for (const auto& entry : entries) config.nodes.push_back(node_from_yaml(entry));
        auto plan = prepare_route(config, node, std::nullopt);
        EXPECT_TRUE(plan.ok());
        EXPECT_TRUE(manager->start_with_route(plan.value()).proxy_available);
        return plan.value();
    }
    // Stops the core whatever the test did; the result is ignored.
    ~VerifyWithCore() override { (void)manager->stop_process(); }
};

// The earlier failure is recorded first, so the passing check must set availability back to true
// and clear the message to nullopt.
TEST_F(VerifyWithCore, AWorkingNodeMakesTheRouteAvailable) {
    auto plan = start({"{name: A, type: ss, server: 127.0.0.1, port: 1, standin-delay-ms: 5}"}, "A");
    manager->report_unavailable("earlier failure");
    ProxyStatus status = ProxyService(*manager, settings).verify_current_node(plan);
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(status.proxy_available);
    EXPECT_EQ(status.current_node, "A");
    EXPECT_EQ(status.message, std::nullopt);
}

// The message names the node, then carries the controller's 503 error text for the failed delay
// test.
TEST_F(VerifyWithCore, AFailingNodeIsNamedInTheMessage) {
    auto plan = start({"{name: 'HK 01', type: ss, server: 127.0.0.1, port: 1, standin-fail: true}"}, "HK 01");
    ProxyStatus status = ProxyService(*manager, settings).verify_current_node(plan);
    EXPECT_TRUE(status.running);
    EXPECT_FALSE(status.proxy_available);
    EXPECT_EQ(status.message.value_or(""),
              "当前节点 HK 01 无法连接 ChatGPT：代理核心拒绝了请求：HTTP 503（服务暂时不可用）。详细信息："
              "{\"message\":\"An error occurred in the delay test\"}");
}

TEST_F(VerifyWithCore, AHungCoreEndsAtTheLimitWithTheTimeoutText) {
    auto plan = start({"{name: A, type: ss, server: 127.0.0.1, port: 1, standin-hang: true}"}, "A");
    auto client = client_with_limit(500ms);
    ProxyStatus status = ProxyService(*manager, settings).verify_current_node(plan, client);
    EXPECT_FALSE(status.proxy_available);
    EXPECT_EQ(status.message.value_or("").rfind("当前节点 A 无法连接 ChatGPT：网络请求超时，", 0), 0u)
        << status.message.value_or("");
}

TEST_F(VerifyWithCore, NoCoreProcessMeansNotRunning) {
    auto plan = start({"{name: A, type: ss, server: 127.0.0.1, port: 1}"}, "A");
    ASSERT_TRUE(manager->stop_process().ok());
    // Keeps the route known while no core runs, so the check fails for the missing process and not
    // for a missing route.
    manager->confirm_route(plan);  // the route stays known, the slot is empty
    ProxyStatus status = ProxyService(*manager, settings).verify_current_node(plan);
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.proxy_available);
    EXPECT_EQ(status.message, "Mihomo 未运行，无法验证代理节点");
}

// ChatGPT and Grok are probed at their cdn-cgi/trace pages and Gemini at gstatic's generate_204.
// Kimi falls back to its own site URL.
TEST(Probes, SiteProbeAddresses) {
    EXPECT_EQ(chatgpt_probe_url(), "https://chatgpt.com/cdn-cgi/trace");
    EXPECT_EQ(site_probe_url(ai_site(AiSiteId::Gemini)), "https://www.gstatic.com/generate_204");
    EXPECT_EQ(site_probe_url(ai_site(AiSiteId::Grok)), "https://grok.com/cdn-cgi/trace");
    EXPECT_EQ(site_probe_url(ai_site(AiSiteId::Kimi)), std::string(ai_site(AiSiteId::Kimi).url));
}

}  // namespace
}  // namespace pellora
