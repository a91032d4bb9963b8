// The stand-in core answers its controller and proxies the way later tests rely on.

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <future>
#include <httplib.h>
#include <thread>

#include "mihomo/manager.h"
#include "mihomo_test_support.h"
#include "support/loopback_server.h"
#include "support/test_home.h"

namespace pellora {
namespace {

using testing::node_from_yaml;

// This test program's transfers; no test here stops them.
TransferRegistry transfers;

// A loopback web server that the proxied requests reach.
class TargetServer {
public:
    // Registers one handler that echoes the request's Host header, so a proxied test can see which
    // authority reached the server. The server starts serving when constructed.
    TargetServer() {
        server_.server().Get("/hello", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("hello from " + request.get_header_value("Host"), "text/plain");
        });
        server_.start();
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(server_.port()); }

private:
    testing::LoopbackServer server_;
};

// Sends `request` to 127.0.0.1:`port` on a fresh connection and returns everything until the peer closes.
std::string send_and_read_all(std::uint16_t port, const std::string& request) {
    // Uses raw TCP rather than an HTTP client, so the exact bytes the proxy returns, including the
    // CONNECT reply line, can be checked.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::string answer;
    // If connect fails or the request is only partly sent, the answer stays empty and the caller's
    // prefix check fails. The read loop ends only when the peer closes or recv fails, so the proxy
    // must close the connection for this call to return.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t count;
        while ((count = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return answer;
}

// libcurl write callback: appends each chunk to the string passed through CURLOPT_WRITEDATA.
// Returning the full byte count tells libcurl the chunk was taken; any other count aborts the
// transfer.
size_t append_to_string(char* data, size_t size, size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// GET through the proxy with libcurl, as the program's own downloads do; `tunnel` asks for CONNECT.
std::pair<long, std::string> curl_through_proxy(const std::string& url, std::uint16_t proxy_port, bool tunnel) {
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, ("http://127.0.0.1:" + std::to_string(proxy_port)).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, tunnel ? 1L : 0L);
    // An empty no-proxy list keeps a no_proxy environment setting from letting the loopback target
    // bypass the proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_string);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    long status = 0;
    // The status stays 0 when the transfer itself fails, so a caller sees 0 rather than an HTTP
    // code.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return {status, body};
}

// All tests share one core process started once for the suite. Any test that changes the Manual
// group's selection puts "fast" back before it ends, so later tests find the same state.
class StandinCore : public ::testing::Test {
protected:
    // Static members keep the home, manager and plan alive across tests, so they live on the heap
    // and are released in TearDownTestSuite.
    static void SetUpTestSuite() {
        home = new testing::TemporaryHome();
        manager = create_mihomo_manager(transfers, PELLORA_STANDIN_MIHOMO);
        AppConfig config;
        // The standin- options set how each node behaves in delay tests and proxying: a fixed
        // delay, a failure, a timeout, or refusing to proxy. The names with a space, a slash and
        // non-ASCII text test path encoding.
        config.nodes = {
            node_from_yaml("{name: fast, type: ss, server: a.example.net, port: 1, standin-delay-ms: 20}"),
            node_from_yaml("{name: slow, type: ss, server: b.example.net, port: 2, standin-delay-ms: 300}"),
            node_from_yaml("{name: broken, type: ss, server: c.example.net, port: 3, standin-fail: true}"),
            node_from_yaml("{name: stuck, type: ss, server: d.example.net, port: 4, standin-timeout: true}"),
            node_from_yaml("{name: HK 01/A, type: ss, server: e.example.net, port: 5}"),
            node_from_yaml("{name: 香港, type: ss, server: f.example.net, port: 6}"),
            node_from_yaml("{name: refuser, type: ss, server: g.example.net, port: 7, standin-refuse-proxy: true}"),
            node_from_yaml("{name: sluggish, type: ss, server: h.example.net, port: 8, standin-delay-ms: 1500}"),
        };
        // The plan picks the ports and secret that every test uses to reach the controller and the
        // proxy; "fast" is the node selected at start.
        plan = new MihomoLaunchPlan(prepare_route(config, "fast", std::nullopt).value());
        ASSERT_TRUE(manager->start_with_route(*plan).proxy_available);
    }
    // The process is stopped before the plan and home it was started with are released.
    static void TearDownTestSuite() {
        (void)manager->stop_process();
        manager.reset();
        delete plan;
        delete home;
    }

    // Builds a fresh client per call, authenticated with the plan's secret as a bearer token.
    httplib::Client controller() const {
        httplib::Client client("127.0.0.1", plan->controller_port);
        client.set_bearer_token_auth(plan->secret.c_str());
        return client;
    }

    // ASSERTs in this helper return only from the helper, and the calling test continues; a 204
    // answer means the group switched.
    void select(const std::string& node) const {
        auto answer = controller().Put("/proxies/Manual", nlohmann::json{{"name", node}}.dump(), "application/json");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 204);
    }

    static testing::TemporaryHome* home;
    static std::shared_ptr<MihomoManager> manager;
    static MihomoLaunchPlan* plan;
};

testing::TemporaryHome* StandinCore::home = nullptr;
std::shared_ptr<MihomoManager> StandinCore::manager;
MihomoLaunchPlan* StandinCore::plan = nullptr;

TEST_F(StandinCore, AnswersDelayTestsPerNode) {
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    // Every probe in the table uses a 200 ms timeout, so slow, configured at 300 ms, answers 504
    // even though it works.
    const std::string probe = "?timeout=200&url=https%3A%2F%2Fchatgpt.com%2Fcdn-cgi%2Ftrace";
    // fast answers its configured 20 ms, and nodes without a delay option answer 10. The name with
    // a space and a slash, and the non-ASCII one, arrive percent-encoded. An unknown node gets
    // 404, and a probe missing either timeout or url gets 400.
    const Case cases[] = {
        {"/proxies/fast/delay" + probe, 200, R"({"delay":20})"},
        {"/proxies/slow/delay" + probe, 504, R"({"message":"Timeout"})"},
        {"/proxies/broken/delay" + probe, 503, R"({"message":"An error occurred in the delay test"})"},
        {"/proxies/stuck/delay" + probe, 504, R"({"message":"Timeout"})"},
        {"/proxies/HK%2001%2FA/delay" + probe, 200, R"({"delay":10})"},
        {"/proxies/%E9%A6%99%E6%B8%AF/delay" + probe, 200, R"({"delay":10})"},
        {"/proxies/nobody/delay" + probe, 404, R"({"message":"Resource not found"})"},
        {"/proxies/fast/delay?url=https%3A%2F%2Fchatgpt.com", 400, R"({"message":"Body invalid"})"},
        {"/proxies/fast/delay?timeout=200", 400, R"({"message":"Body invalid"})"},
    };
    for (const Case& c : cases) {
        auto answer = controller().Get(c.path);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, c.status) << c.path;
        EXPECT_EQ(answer->body, c.body) << c.path;
    }
    // With a 3000 ms timeout the same slow node reports its 300 ms, showing the 504 above came
    // from the timeout.
    auto slow_enough = controller().Get("/proxies/slow/delay?timeout=3000&url=http%3A%2F%2Fx");
    ASSERT_TRUE(slow_enough);
    EXPECT_EQ(slow_enough->body, R"({"delay":300})");
}

TEST_F(StandinCore, WantsTheBearerSecret) {
    httplib::Client anonymous("127.0.0.1", plan->controller_port);
    // Without a token, even a read-only probe gets 401.
    EXPECT_EQ(anonymous.Get("/proxies/fast/delay?timeout=200&url=http%3A%2F%2Fx")->status, 401);
    httplib::Client wrong("127.0.0.1", plan->controller_port);
    // A token of the right shape but the wrong value is refused just the same, with a JSON
    // message.
    wrong.set_bearer_token_auth("0-0");
    auto answer = wrong.Put("/proxies/Manual", R"({"name":"slow"})", "application/json");
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(answer->body, R"({"message":"Unauthorized"})");
}

TEST_F(StandinCore, SwitchesTheManualGroup) {
    struct Case {
        std::string path;
        std::string body;
        int status;
    };
    // The refusals are an unlisted node, a body without the name field, a body that is not JSON,
    // and a group other than Manual; only the last case switches the group.
    const Case cases[] = {
        {"/proxies/Manual", R"({"name":"nobody"})", 400},
        {"/proxies/Manual", R"({"nome":"slow"})", 400},
        {"/proxies/Manual", "not json", 400},
        {"/proxies/Auto", R"({"name":"slow"})", 404},
        {"/proxies/Manual", R"({"name":"slow"})", 204},
    };
    for (const Case& c : cases) {
        auto answer = controller().Put(c.path, c.body, "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << c.path << " " << c.body;
    }
    // The group now reports slow; fast is then selected again for the other tests.
    auto group = nlohmann::json::parse(controller().Get("/proxies/Manual")->body);
    EXPECT_EQ(group["now"], "slow");
    select("fast");
}

TEST_F(StandinCore, RunsManyDelayTestsAtOnce) {
    // Long tests, so that all ten overlap even on a busy machine.
    std::vector<std::future<int>> answers;
    // sluggish answers after 1500 ms, so all ten requests are in flight together while each stays
    // within the 3000 ms probe timeout.
    answers.reserve(10);
    for (int i = 0; i < 10; ++i)
        answers.push_back(std::async(std::launch::async, [] {
            // libcurl, as the program's own controller client: the test server library's client now and then
            // fails a loopback connect when ten start at once.
            CURL* curl = curl_easy_init();
            const std::string url = "http://127.0.0.1:" + std::to_string(plan->controller_port) +
                                    "/proxies/sluggish/delay?timeout=3000&url=http%3A%2F%2Fx";
            curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + plan->secret).c_str());
            std::string body;
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            // "*" exempts every host from proxying, so a proxy set in the environment cannot sit
            // between the test and the controller.
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_string);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            long status = 0;
            if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            curl_slist_free_all(headers);
            curl_easy_cleanup(curl);
            return static_cast<int>(status);
        }));
    // get() waits for each request in turn; all ten must come back 200.
    for (auto& answer : answers) EXPECT_EQ(answer.get(), 200);
    // The log reports the highest number of delay tests seen running together. At least ten shows
    // the core did not run them one after another.
    auto log = nlohmann::json::parse(controller().Get("/standin/log")->body);
    EXPECT_GE(log["mostConcurrentDelayTests"].get<int>(), 10);
}

TEST_F(StandinCore, ProxiesPlainRequestsAndTunnels) {
    TargetServer target;
    const std::string authority = "127.0.0.1:" + std::to_string(target.port());

    // An absolute-form request, as a proxy client sends it; the echoed Host shows the target saw
    // the original authority.
    std::string forwarded =
        send_and_read_all(plan->proxy_port, "GET http://" + authority + "/hello HTTP/1.1\r\nHost: " + authority +
                                       "\r\nProxy-Connection: keep-alive\r\n\r\n");
    EXPECT_EQ(forwarded.rfind("HTTP/1.1 200", 0), 0u) << forwarded;
    EXPECT_NE(forwarded.find("hello from " + authority), std::string::npos);

    // The CONNECT and the tunnelled request go in one send, so the proxy must answer the CONNECT
    // and then relay the rest. Connection: close lets the target end the connection so the read
    // returns.
    std::string tunnelled = send_and_read_all(plan->proxy_port, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                                                           "\r\n\r\nGET /hello HTTP/1.1\r\nHost: " + authority +
                                                           "\r\nConnection: close\r\n\r\n");
    // The tunnel reply must be exactly the established line and a blank line, followed directly by
    // the target's own response.
    EXPECT_EQ(tunnelled.rfind("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200", 0), 0u) << tunnelled;
    EXPECT_NE(tunnelled.find("hello from " + authority), std::string::npos);

    // The same request through libcurl, plain and over CONNECT, as the program's downloads use the
    // proxy.
    for (bool tunnel : {false, true}) {
        auto [status, body] = curl_through_proxy("http://" + authority + "/hello", plan->proxy_port, tunnel);
        EXPECT_EQ(status, 200) << "tunnel " << tunnel;
        EXPECT_EQ(body, "hello from " + authority);
    }
    auto log = nlohmann::json::parse(controller().Get("/standin/log")->body);
    // The two raw requests and the two libcurl ones give four targets; the check is at-least
    // because other tests may add more.
    EXPECT_GE(log["proxiedTargets"].size(), 4u);
}

TEST_F(StandinCore, RefusesToProxyThroughARefusingNode) {
    TargetServer target;
    const std::string url = "http://127.0.0.1:" + std::to_string(target.port()) + "/hello";
    // With refuser selected the proxy answers 502. Selecting fast again restores 200 and leaves
    // the shared core as other tests expect.
    select("refuser");
    EXPECT_EQ(curl_through_proxy(url, plan->proxy_port, false).first, 502);
    select("fast");
    EXPECT_EQ(curl_through_proxy(url, plan->proxy_port, false).first, 200);
}

TEST_F(StandinCore, ProxyAnswersBadGatewayForAnUnreachableTarget) {
    // A port that was free a moment ago has nothing listening, so the proxy cannot reach it and
    // must answer 502.
    const FreePorts nothing_there = pick_free_ports().value();
    auto [status, body] =
        curl_through_proxy("http://127.0.0.1:" + std::to_string(nothing_there.proxy_port) + "/", plan->proxy_port, false);
    EXPECT_EQ(status, 502);
}

}  // namespace
}  // namespace pellora
