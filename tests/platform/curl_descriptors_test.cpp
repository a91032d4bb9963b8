#include "platform/curl_descriptors.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/http_client.h"
#include "platform/transfer_registry.h"
#include "support/loopback_server.h"
#include "support/waiting.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

// This process's socket descriptors by number, and whether each is close-on-exec.
std::map<int, bool> open_sockets() {
    std::map<int, bool> sockets;
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return sockets;
    const int own = ::dirfd(listing);
    while (dirent* entry = ::readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == own) continue;
        char target[256];
        const ssize_t length = ::readlinkat(own, entry->d_name, target, sizeof target - 1);
        if (length <= 0 || std::string_view(target, static_cast<std::size_t>(length)).substr(0, 7) != "socket:")
            continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) sockets[fd] = (flags & FD_CLOEXEC) != 0;
    }
    ::closedir(listing);
    return sockets;
}

std::map<int, bool> opened_since(const std::map<int, bool>& before) {
    std::map<int, bool> opened;
    for (const auto& [fd, close_on_exec] : open_sockets())
        if (before.count(fd) == 0) opened[fd] = close_on_exec;
    return opened;
}

// libcurl 7.88 makes a wake-up socket pair for every multi handle (and for the one inside every easy handle) with
// no option to reach it: the program's own `socketpair` gives libcurl's calls close-on-exec in the same call.
// Callers other than libcurl get what they ask for.
TEST(CurlDescriptors, TheWakeUpPairIsCloseOnExecAndOtherCallersAreLeftAlone) {
    ASSERT_TRUE(start_http_library().ok());
    const auto before = open_sockets();
    CURLM* multi = curl_multi_init();
    ASSERT_NE(multi, nullptr);
    const auto made = opened_since(before);
    EXPECT_EQ(made.size(), 2u);
    for (const auto& [fd, close_on_exec] : made) EXPECT_TRUE(close_on_exec) << "descriptor " << fd;
    curl_multi_cleanup(multi);

    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int plain = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(::fcntl(pair[0], F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::fcntl(plain, F_GETFD) & FD_CLOEXEC, 0);
    ::close(pair[0]);
    ::close(pair[1]);
    ::close(plain);
}

// While a transfer runs, every socket it holds (its connection and its handle's wake-up pair) is close-on-exec.
TEST(CurlDescriptors, ARunningTransferHoldsOnlyCloseOnExecSockets) {
    auto released = std::make_shared<testing::Gate>();
    testing::LoopbackServer server([&](httplib::Server& routes) {
        routes.Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain",
                                                  [released](std::size_t offset, httplib::DataSink& sink) {
                                                      if (offset == 0) return sink.write("first", 5);
                                                      released->pass(30s);
                                                      return false;
                                                  });
        });
    });
    ASSERT_TRUE(server.ok());
    // The server's sockets are the test's, made before the transfer.
    const auto before = open_sockets();
    TransferRegistry transfers;
    auto client = HttpClient::create(transfers, {});
    ASSERT_TRUE(client.ok());
    std::map<int, bool> held;
    HttpStreamHandlers handlers;
    handlers.on_data = [&](std::string_view) {
        for (const auto& [fd, close_on_exec] : opened_since(before)) {
            sockaddr_in local{};
            socklen_t length = sizeof local;
            const bool servers = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                                 local.sin_family == AF_INET && ntohs(local.sin_port) == server.port();
            if (!servers) held[fd] = close_on_exec;
        }
        released->open();
        return true;
    };
    HttpRequest request;
    request.url = server.url("/slow");
    (void)client->stream(request, handlers);
    EXPECT_GE(held.size(), 3u) << "the connection and the wake-up pair";
    for (const auto& [fd, close_on_exec] : held) EXPECT_TRUE(close_on_exec) << "descriptor " << fd;
}

// The trusted certificates reach curl as bytes read through a close-on-exec descriptor, never as a file OpenSSL
// opens for each connection: a bundle of the caller's is trusted, the system's is used without one, and a bundle
// that cannot be read trusts nothing.
TEST(CurlDescriptors, TheTrustedBundleDecidesWhichServersAreTrusted) {
    const std::filesystem::path fixtures = std::filesystem::path(PELLORA_SOURCE_DIR) / "tests/updates/fixtures";
    testing::BasicLoopbackServer<httplib::SSLServer> server((fixtures / "server.pem").c_str(),
                                                            (fixtures / "server.key").c_str());
    server.server().Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("trusted", "text/plain");
    });
    server.start();
    ASSERT_TRUE(server.ok());
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    struct Case {
        const char* what;
        std::string ca_file;
        bool trusted;
    };
    const Case cases[] = {
        {"the tests' CA", (fixtures / "test-ca.pem").string(), true},
        {"the system's store", "", false},
        {"a bundle that is not there", (fixtures / "missing.pem").string(), false},
    };
    TransferRegistry transfers;
    for (const Case& test : cases) {
        HttpClientOptions options;
        options.ca_file = test.ca_file;
        options.total_timeout = 20s;
        auto client = HttpClient::create(transfers, options);
        ASSERT_TRUE(client.ok());
        HttpRequest request;
        request.url = url;
        const HttpOutcome outcome = client->send(request);
        if (test.trusted) {
            EXPECT_EQ(outcome.failure, HttpFailure::None) << test.what << ": " << outcome.error;
            EXPECT_EQ(outcome.body, "trusted") << test.what;
        } else {
            EXPECT_EQ(outcome.failure, HttpFailure::Transport) << test.what;
            EXPECT_TRUE(outcome.error.starts_with("TLS 连接失败")) << test.what << ": " << outcome.error;
        }
    }
}

}  // namespace
}  // namespace pellora
