#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace pellora::testing {

// A cpp-httplib server on 127.0.0.1 (an ephemeral port unless one is given), listening on a thread of its own.
// Routes are set through the constructor, or on server() before start(). `Server` is httplib's plain or TLS server.
template <class Server>
class BasicLoopbackServer {
public:
    // `server_arguments` are the TLS server's certificate and key files.
    template <class... ServerArguments>
        requires std::is_constructible_v<Server, ServerArguments...>
    explicit BasicLoopbackServer(ServerArguments&&... server_arguments)
        : server_(std::forward<ServerArguments>(server_arguments)...) {
        server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    }
    explicit BasicLoopbackServer(const std::function<void(httplib::Server&)>& routes, int port = 0) {
        server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
        routes(server_);
        start(port);
    }
    ~BasicLoopbackServer() { stop(); }
    BasicLoopbackServer(const BasicLoopbackServer&) = delete;
    BasicLoopbackServer& operator=(const BasicLoopbackServer&) = delete;

    Server& server() { return server_; }

    // Binds and starts listening; answers once the server accepts connections. A port that is taken leaves ok()
    // false.
    void start(int port = 0) {
        if (port == 0) {
            port_ = server_.bind_to_any_port("127.0.0.1");
        } else if (server_.bind_to_port("127.0.0.1", port)) {
            port_ = port;
        }
        if (port_ <= 0) {
            port_ = 0;
            return;
        }
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            ended_ = true;
        });
        // A stop before the loop runs would be lost, and the loop would then never end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!server_.is_running() && !ended_) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the loopback server on port " << port_ << " did not start listening within 30 s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Stops listening and waits for the server's thread; safe to call twice.
    void stop() {
        if (!thread_.joinable()) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool stopped = false;
        while (!ended_) {
            // A stop that comes before the loop runs would be lost.
            if (!stopped && server_.is_running()) {
                server_.stop();
                stopped = true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                std::cerr << "the loopback server on port " << port_ << " did not stop within 30 s" << std::endl;
                std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        thread_.join();
    }

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    Server server_;
    int port_ = 0;
    std::atomic<bool> ended_ = false;
    std::thread thread_;
};

using LoopbackServer = BasicLoopbackServer<httplib::Server>;

}  // namespace pellora::testing
