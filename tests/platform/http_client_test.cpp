/*
 * Tests the HTTP client against loopback servers: what a request carries out and what comes back,
 * which schemes and redirects are allowed, how timeouts and broken bodies are classed, which proxy
 * is used, streaming with progress and cancellation, how many requests `send_all` runs at once,
 * and how a registry's `stop_all` and `resume` end and refuse transfers. Clients come from
 * `make_client`, either on the shared `running_transfers` or on a registry a test owns and stops
 * itself. The last two tests cover the text helpers: query encoding, status wording and body
 * decoding.
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/transfer_registry.h"

#include "support/loopback_server.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// Accepts connections (through the kernel's backlog) and never answers.
class SilentListener {
public:
    // The address is zeroed, so port 0 lets the kernel pick a free loopback port, which
    // `getsockname` then reads back. With a listen backlog the kernel completes the handshake
    // itself, so a client's connect succeeds and it then waits for an answer that never comes.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        // `getsockname` needs the buffer's size in `length` before the call.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The registry of the clients that are never stopped.
TransferRegistry running_transfers;

// For tests that stop their own registry. A failed create is recorded by `EXPECT_TRUE` and the
// test goes on.
HttpClient make_client(TransferRegistry& transfers, HttpClientOptions options = {}) {
    auto client = HttpClient::create(transfers, std::move(options));
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

// Clients made here share `running_transfers`, so they are untouched when a test stops its own
// registry.
HttpClient make_client(HttpClientOptions options = {}) {
    auto client = HttpClient::create(running_transfers, std::move(options));
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndKeepsTheAnswer) {
    httplib::Headers seen;
    std::string seen_body, seen_method;
    // PUT and GET share one handler, so `seen`, `seen_body` and `seen_method` always hold the most
    // recent request.
    LoopbackServer server([&](httplib::Server& s) {
        auto handler = [&](const httplib::Request& request, httplib::Response& response) {
            seen = request.headers;
            seen_body = request.body;
            seen_method = request.method;
            response.status = 201;
            response.set_header("X-Answer", "yes");
            response.set_content("答复", "text/plain; charset=utf-8");
        };
        s.Put("/item", handler);
        s.Get("/item", handler);
    });
    HttpClientOptions options;
    options.user_agent = "PELLORA";
    auto client = make_client(options);

    // The aggregate's order is method, address, headers, then an optional body.
    HttpRequest request{"PUT", server.url("/item"),
                        {{"Authorization", "Bearer s3cret"}, {"Cookie", "a=1; b=2"}, {"Referer", "https://x.test/"},
                         {"Content-Type", "application/json"}},
                        std::string(R"({"name":"HK 01"})")};
    HttpOutcome outcome = client.send(request);
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_EQ(outcome.status, 201);
    EXPECT_EQ(outcome.body, "答复");
    // The server sent "X-Answer", so this lookup by "x-answer" shows that header names are matched
    // without regard to case.
    EXPECT_EQ(outcome.header("x-answer"), "yes");
    EXPECT_EQ(seen_method, "PUT");
    EXPECT_EQ(seen_body, R"({"name":"HK 01"})");
    auto header = [&](const char* name) {
        auto found = seen.find(name);
        return found == seen.end() ? std::string("<none>") : found->second;
    };
    EXPECT_EQ(header("Authorization"), "Bearer s3cret");
    EXPECT_EQ(header("Cookie"), "a=1; b=2");
    EXPECT_EQ(header("Referer"), "https://x.test/");
    EXPECT_EQ(header("User-Agent"), "PELLORA");

    // A plain GET sends no body and no header it was not given.
    outcome = client.send({"GET", server.url("/item"), {}, std::nullopt});
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_EQ(seen_method, "GET");
    EXPECT_EQ(header("Authorization"), "<none>");
}

TEST(HttpClient, SpeaksOnlyHttpAndHttpsAlsoOnRedirects) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("file:///etc/passwd");
        });
        s.Get("/to-ok", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/ok"); });
        s.Get("/ok", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("fine", "text/plain");
        });
    });
    auto client = make_client();

    // Each of these schemes fails as a transport error before any server is reached.
    for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        HttpOutcome outcome = client.send({"GET", url, {}, std::nullopt});
        EXPECT_EQ(outcome.failure, HttpFailure::Transport) << url;
        EXPECT_FALSE(outcome.error.empty());
    }
    // A redirect to `file:` is refused as well, not only a first request.
    HttpOutcome refused = client.send({"GET", server.url("/to-file"), {}, std::nullopt});
    EXPECT_EQ(refused.failure, HttpFailure::Transport);

    HttpOutcome followed = client.send({"GET", server.url("/to-ok"), {}, std::nullopt});
    ASSERT_TRUE(followed.ok()) << followed.error;
    EXPECT_EQ(followed.body, "fine");
    // `effective_url` is the address after the redirect, not the one asked for.
    EXPECT_EQ(followed.effective_url, server.url("/ok"));

    HttpClientOptions no_redirects;
    no_redirects.follow_redirects = false;
    // With following off, the redirect itself is the answer: the outcome is ok and carries
    // httplib's default 302.
    HttpOutcome unfollowed = make_client(no_redirects).send({"GET", server.url("/to-ok"), {}, std::nullopt});
    ASSERT_TRUE(unfollowed.ok());
    EXPECT_EQ(unfollowed.status, 302);
}

TEST(HttpClient, TellsAMissingAnswerFromABrokenBodyAndCapsDocuments) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get("/slow-body", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write("start", 5);
                    return true;
                }
                std::this_thread::sleep_for(2s);
                sink.done();
                return true;
            });
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(4096, 'x'), "text/plain");
        });
    });
    SilentListener silent;
    HttpClientOptions options;
    // The connect timeout is longer than the total one: since the silent listener's backlog
    // completes the connection, only the 500 ms total timeout can end the hung request.
    options.connect_timeout = 1s;
    options.total_timeout = 500ms;
    // One byte below the 4096-byte body served at /big, so that answer must be TooLarge.
    options.document_limit = 4095;
    auto client = make_client(options);

    const auto started = std::chrono::steady_clock::now();
    HttpOutcome hung = client.send({"GET", silent.url(), {}, std::nullopt});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(hung.failure, HttpFailure::Transport);
    // `rfind(prefix, 0) == 0` checks that the message starts with the prefix.
    EXPECT_EQ(hung.error.rfind("网络请求超时，", 0), 0u) << hung.error;

    // The head and "start" arrive, then the server sleeps 2 s, past the 500 ms total, so the
    // failure is in the body with status 200 already known.
    HttpOutcome broken = client.send({"GET", server.url("/slow-body"), {}, std::nullopt});
    EXPECT_EQ(broken.failure, HttpFailure::Body) << broken.error;
    EXPECT_EQ(broken.status, 200);

    HttpOutcome big = client.send({"GET", server.url("/big"), {}, std::nullopt});
    EXPECT_EQ(big.failure, HttpFailure::TooLarge);

    // Nothing is expected to listen on loopback port 1, so the connection is refused.
    HttpOutcome refused = client.send({"GET", "http://127.0.0.1:1/", {}, std::nullopt});
    EXPECT_EQ(refused.failure, HttpFailure::Transport);
    // What happened and what to do in Chinese; curl's own words only after the details mark.
    EXPECT_EQ(refused.error.rfind("无法连接到服务器，请检查网络连接后重试。详细信息：", 0), 0u) << refused.error;

    EXPECT_EQ(DEFAULT_DOCUMENT_LIMIT, 32u * 1024 * 1024);
    EXPECT_EQ(HttpClientOptions{}.document_limit, DEFAULT_DOCUMENT_LIMIT);
}

TEST(HttpClient, UsesOnlyTheProxyItIsGiven) {
    std::mutex mutex;
    std::vector<std::string> proxied;
    // A forward proxy receives the whole address as the request target.
    LoopbackServer proxy([&](httplib::Server& s) {
        // The ".*" pattern catches any path, and the target is recorded so the test can see the
        // whole address the proxy was given.
        s.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            proxied.push_back(request.target);
            response.set_content("via proxy", "text/plain");
        });
    });
    LoopbackServer origin([](httplib::Server& s) {
        s.Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("direct", "text/plain");
        });
    });

    // The environment's proxy variables are never read for a client without a proxy.
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    HttpOutcome direct = make_client().send({"GET", origin.url("/page"), {}, std::nullopt});
    HttpClientOptions environment;
    environment.use_environment_proxy = true;
    HttpOutcome loopback = make_client(environment).send({"GET", origin.url("/page"), {}, std::nullopt});
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    // The variables are unset before any ASSERT can return early, so they cannot leak into later
    // tests.
    ASSERT_TRUE(direct.ok()) << direct.error;
    EXPECT_EQ(direct.body, "direct");
    ASSERT_TRUE(loopback.ok()) << loopback.error;
    EXPECT_EQ(loopback.body, "direct");

    HttpClientOptions through;
    through.proxy = proxy.url("");
    // A `.invalid` name never resolves, so only the proxy can have answered this request.
    HttpOutcome outcome = make_client(through).send({"GET", "http://site.invalid/probe", {}, std::nullopt});
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_EQ(outcome.body, "via proxy");
    // The proxy's handler writes `proxied` on the server's thread, hence the lock here too.
    std::lock_guard lock(mutex);
    ASSERT_EQ(proxied.size(), 1u);
    EXPECT_EQ(proxied[0], "http://site.invalid/probe");
}

TEST(HttpClient, RefusesProxyAddressesItCannotUse) {
    // An empty address is refused like a malformed one; it does not mean "no proxy".
    for (const std::string address : {"ftp://127.0.0.1:21", "not a url", ""}) {
        HttpClientOptions options;
        options.proxy = address;
        auto client = HttpClient::create(running_transfers, options);
        ASSERT_FALSE(client.ok()) << address;
        EXPECT_EQ(client.error().rfind("本地代理地址无效：", 0), 0u) << client.error();
    }
    // Both an HTTP proxy and a SOCKS5 proxy resolving names on its side are accepted.
    for (const std::string address : {"http://127.0.0.1:7890", "socks5h://127.0.0.1:1080"}) {
        HttpClientOptions options;
        options.proxy = address;
        EXPECT_TRUE(HttpClient::create(running_transfers, options).ok()) << address;
    }
}

TEST(HttpClient, StreamsWithProgressAndStopsOnCancel) {
    const std::string payload(std::size_t{256} * 1024, 'p');
    LoopbackServer server([&](httplib::Server& s) {
        s.Get("/file", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(payload, "application/octet-stream");
        });
        s.Get("/endless", [](const httplib::Request&, httplib::Response& response) {
            // Each call waits 5 ms and writes 16 KiB and never calls `done`, so only the client
            // can end this transfer.
            response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                std::string block(std::size_t{16} * 1024, 'e');
                std::this_thread::sleep_for(5ms);
                return sink.write(block.data(), block.size());
            });
        });
    });
    auto client = make_client();

    long head_status = 0;
    std::string received;
    std::uint64_t last_progress = 0;
    std::optional<std::uint64_t> total;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpOutcome& head) {
        head_status = head.status;
        return true;
    };
    handlers.on_data = [&](std::string_view data) {
        received.append(data);
        return true;
    };
    handlers.on_progress = [&](std::uint64_t now, std::optional<std::uint64_t> expected) {
        last_progress = now;
        total = expected;
    };
    HttpOutcome outcome = client.stream({"GET", server.url("/file"), {}, std::nullopt}, handlers);
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_EQ(head_status, 200);
    EXPECT_EQ(received, payload);
    // Streamed data goes to `on_data` only; the outcome's body stays empty.
    EXPECT_TRUE(outcome.body.empty());
    // The expected total comes from the answer's length, here 262144 bytes.
    EXPECT_EQ(total, payload.size());
    EXPECT_LE(last_progress, payload.size());

    std::atomic<bool> cancel{false};
    std::size_t streamed = 0;
    HttpStreamHandlers cancelling;
    // The client watches this flag; setting it from inside `on_data` must end the endless transfer
    // long before the 5 s bound checked below.
    cancelling.cancel = &cancel;
    cancelling.on_data = [&](std::string_view data) {
        streamed += data.size();
        if (streamed > std::size_t{64} * 1024) cancel = true;
        return true;
    };
    const auto started = std::chrono::steady_clock::now();
    HttpOutcome stopped = client.stream({"GET", server.url("/endless"), {}, std::nullopt}, cancelling);
    EXPECT_EQ(stopped.failure, HttpFailure::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // A handler that cannot take the data stops the transfer as well.
    HttpStreamHandlers refusing;
    // Returning false from `on_data` ends the transfer as Cancelled, the same as the flag.
    refusing.on_data = [](std::string_view) { return false; };
    EXPECT_EQ(client.stream({"GET", server.url("/file"), {}, std::nullopt}, refusing).failure,
              HttpFailure::Cancelled);
}

TEST(HttpClient, SendAllKeepsAtMostTheGivenNumberInFlight) {
    std::mutex mutex;
    std::condition_variable reported_changed;
    int in_flight = 0, most_in_flight = 0, reported = 0;
    LoopbackServer server([&](httplib::Server& s) {
        // "/wait/others" is held until some request has been reported; a number means sleep that
        // many milliseconds.
        s.Get(R"(/wait/(\w+))", [&](const httplib::Request& request, httplib::Response& response) {
            std::unique_lock lock(mutex);
            // Counted under the lock on entry, so `most_in_flight` is the largest number of
            // handlers running at once.
            most_in_flight = std::max(most_in_flight, ++in_flight);
            if (request.matches[1] == "others") {
                // Held until another request has been reported finished, so it finishes after a later one.
                if (!reported_changed.wait_for(lock, 30s, [&] { return reported > 0; }))
                    ADD_FAILURE() << "no other request finished while the first one was held";
            } else {
                // The lock is dropped while sleeping so other handlers can enter and be counted as
                // in flight together.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(request.matches[1])));
                lock.lock();
            }
            --in_flight;
            response.set_content(request.matches[1], "text/plain");
        });
    });
    auto client = make_client();
    std::vector<HttpRequest> requests;
    requests.push_back({"GET", server.url("/wait/others"), {}, std::nullopt});
    // 21 requests in all: the held one at index 0, nineteen 150 ms ones, and one to port 1 at
    // index 20 that must fail.
    for (int i = 0; i < 19; ++i) requests.push_back({"GET", server.url("/wait/150"), {}, std::nullopt});
    requests.push_back({"GET", "http://127.0.0.1:1/", {}, std::nullopt});

    std::vector<std::size_t> finished;
    client.send_all(requests, 8, [&](std::size_t index, const HttpOutcome& outcome) {
        finished.push_back(index);
        {
            std::lock_guard lock(mutex);
            ++reported;
        }
        reported_changed.notify_all();
        if (index == requests.size() - 1) {
            EXPECT_EQ(outcome.failure, HttpFailure::Transport);
        } else {
            EXPECT_TRUE(outcome.ok()) << outcome.error;
        }
    });
    // Every request, including the failed one, is reported.
    ASSERT_EQ(finished.size(), requests.size());
    EXPECT_LE(most_in_flight, 8);
    EXPECT_GT(most_in_flight, 1);
    // Request 0 waits for another's report, so it cannot be the first one finished.
    EXPECT_NE(finished.front(), 0u);
    std::sort(finished.begin(), finished.end());
    // After sorting, no two neighbours are equal; with the size checked above, each index was
    // reported exactly once.
    EXPECT_EQ(std::adjacent_find(finished.begin(), finished.end()), finished.end());
}

// Requests that the server holds until it is told to answer; every arrival is counted.
class HoldingServer {
public:
    // `/held` counts its arrival and then blocks until released, for at most 30 s.
    HoldingServer()
        : server_([this](httplib::Server& s) {
              s.Get("/held", [this](const httplib::Request&, httplib::Response& response) {
                  arrived();
                  wait_for_release();
                  response.set_content("late", "text/plain");
              });
              // The head and a first piece of the body, then nothing more until released.
              s.Get("/trickle", [this](const httplib::Request&, httplib::Response& response) {
                  response.set_chunked_content_provider("application/octet-stream",
                                                        [this](std::size_t offset, httplib::DataSink& sink) {
                                                            if (offset == 0) {
                                                                arrived();
                                                                return sink.write("first", 5);
                                                            }
                                                            wait_for_release();
                                                            sink.done();
                                                            return true;
                                                        });
              });
          }) {}
    // Releasing first wakes handlers still blocked, so the server, destroyed right after, can shut
    // down without waiting up to 30 s.
    ~HoldingServer() { release(); }

    std::string url(const std::string& path) const { return server_.url(path); }
    int arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    // Returns false if fewer than `count` requests arrive within 10 s.
    bool wait_for_arrivals(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return arrivals_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    void arrived() {
        std::lock_guard lock(mutex_);
        ++arrivals_;
        changed_.notify_all();
    }
    void wait_for_release() {
        std::unique_lock lock(mutex_);
        // Gives up after 30 s even without a release, so a handler never blocks forever.
        changed_.wait_for(lock, 30s, [this] { return released_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int arrivals_ = 0;
    bool released_ = false;
    // Declared last, so it starts after the mutex and condition its handlers use, and is destroyed
    // before them.
    LoopbackServer server_;
};

// Quitting must not wait for a slow server: every transfer in flight ends at once, whatever it waits for, and
// none starts until transfers are allowed again. Another program's registry (tests run several in one process)
// goes on untouched.
TEST(HttpClient, StoppingAllTransfersEndsThoseInFlightAtOnceAndRefusesNewOnes) {
    HoldingServer server;
    TransferRegistry transfers;
    auto client = make_client(transfers);
    auto other_client = make_client();
    // This client is on `running_transfers`, not on `transfers`, so `stop_all` below must leave it
    // running.
    auto other = std::async(std::launch::async, [&] {
        return other_client.send({"GET", server.url("/held"), {}, std::nullopt});
    });
    auto send = std::async(std::launch::async, [&] { return client.send({"GET", server.url("/held"), {}, std::nullopt}); });
    auto stream = std::async(std::launch::async, [&] {
        HttpStreamHandlers handlers;
        handlers.on_data = [](std::string_view) { return true; };
        return client.stream({"GET", server.url("/trickle"), {}, std::nullopt}, handlers);
    });
    auto several = std::async(std::launch::async, [&] {
        std::vector<HttpOutcome> outcomes(3);
        // Three requests, at most two at once: two reach the server and the third waits for a free
        // slot.
        client.send_all({{"GET", server.url("/held"), {}, std::nullopt},
                         {"GET", server.url("/held"), {}, std::nullopt},
                         {"GET", server.url("/held"), {}, std::nullopt}},
                        2, [&](std::size_t index, HttpOutcome outcome) { outcomes[index] = std::move(outcome); });
        return outcomes;
    });
    // Five arrivals: the other client's, the send, the stream and two of `send_all`'s three.
    ASSERT_TRUE(server.wait_for_arrivals(5)) << "five requests reach the server";

    // Stops only this registry; the held and trickling transfers are blocked on the server at this
    // point.
    transfers.stop_all();
    for (auto* pending : {&send, &stream}) {
        ASSERT_EQ(pending->wait_for(10s), std::future_status::ready) << "a stopped transfer ends";
        HttpOutcome outcome = pending->get();
        EXPECT_EQ(outcome.failure, HttpFailure::Cancelled);
        EXPECT_EQ(outcome.error, "程序正在退出");
    }
    // The third `send_all` request never started, yet it too is reported as Cancelled.
    ASSERT_EQ(several.wait_for(10s), std::future_status::ready) << "stopped transfers end, waiting ones never start";
    for (const auto& outcome : several.get()) EXPECT_EQ(outcome.failure, HttpFailure::Cancelled) << outcome.error;

    HttpOutcome refused = client.send({"GET", server.url("/held"), {}, std::nullopt});
    EXPECT_EQ(refused.failure, HttpFailure::Cancelled);
    // Still five: the request refused while stopped never reached the server.
    EXPECT_EQ(server.arrivals(), 5) << "a refused request never leaves";
    // The server has not released yet, so the other registry's request is still waiting.
    EXPECT_EQ(other.wait_for(100ms), std::future_status::timeout) << "the other registry's transfer goes on";

    // Resume comes before release; `released_` stays true afterwards, so the new request below is
    // answered at once.
    transfers.resume();
    server.release();
    ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(other.get().body, "late");
    HttpOutcome again = client.send({"GET", server.url("/held"), {}, std::nullopt});
    EXPECT_TRUE(again.ok()) << again.error;
    EXPECT_EQ(again.body, "late");
}

TEST(HttpText, QueryPairsAreFormEncodedAndAppended) {
    struct Case {
        std::string url;
        std::string expected;
    };
    const std::vector<std::pair<std::string, std::string>> pairs = {{"_ts", "42"}, {"url", "https://a.b/c d?e=f&g"}};
    // Form encoding: a space becomes "+", and "/", ":", "?", "=" and "&" are percent-encoded.
    const std::string added = "_ts=42&url=https%3A%2F%2Fa.b%2Fc+d%3Fe%3Df%26g";
    // The pairs are appended after an existing query with "&" and never replace a duplicate key
    // (`_ts=9` stays), go before a fragment, and any scheme is accepted here.
    for (const Case& item : std::vector<Case>{
             {"https://h.test/sub.yaml", "https://h.test/sub.yaml?" + added},
             {"https://h.test/sub.yaml?token=1&_ts=9", "https://h.test/sub.yaml?token=1&_ts=9&" + added},
             {"https://h.test/sub.yaml#part", "https://h.test/sub.yaml?" + added + "#part"},
             {"ftp://h.test/x", "ftp://h.test/x?" + added},
         }) {
        auto result = add_query_pairs(item.url, pairs);
        ASSERT_TRUE(result.ok()) << item.url << ": " << result.error();
        EXPECT_EQ(result.value(), item.expected);
    }
    // An empty string, text without a scheme and a scheme with no host are refused.
    for (const std::string bad : {"", "no scheme here", "https://"}) EXPECT_FALSE(add_query_pairs(bad, pairs).ok()) << bad;
    // Letters, digits, "-", "_", "." and "*" stay; "~" is encoded, a space becomes "+" and é is
    // written as its two UTF-8 bytes.
    EXPECT_EQ(form_urlencode("a-Z_0.9*~ é/"), "a-Z_0.9*%7E+%C3%A9%2F");
}

TEST(HttpText, ReasonPhrasesAndBodyDecoding) {
    EXPECT_EQ(http_reason_phrase(404), "Not Found");
    EXPECT_EQ(http_reason_phrase(503), "Service Unavailable");
    EXPECT_EQ(http_reason_phrase(204), "No Content");
    // A status without a known phrase gives an empty string.
    EXPECT_EQ(http_reason_phrase(299), "");
    EXPECT_EQ(http_status_text(404), "HTTP 404（找不到请求的内容）");
    // 522 has no phrase of its own and falls back to the wording for server errors; 299 below gets
    // only the number.
    EXPECT_EQ(http_status_text(522), "HTTP 522（服务器错误）");
    EXPECT_EQ(http_status_text(299), "HTTP 299");

    // Without a charset, valid UTF-8 passes through unchanged.
    EXPECT_EQ(decode_body_text("caf\xC3\xA9", ""), "caf\xC3\xA9");
    EXPECT_EQ(decode_body_text("caf\xE9", "text/plain; charset=ISO-8859-1"), "caf\xC3\xA9");
    // A quoted charset is understood, and an invalid byte becomes the replacement character
    // U+FFFD.
    EXPECT_EQ(decode_body_text("a\xFF" "b", "text/plain; charset=\"utf-8\""), "a\xEF\xBF\xBD" "b");
    // A type without a charset is read as UTF-8, with the same replacement for a bad byte.
    EXPECT_EQ(decode_body_text("a\xFF" "b", "text/yaml"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace pellora
