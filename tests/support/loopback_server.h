#pragma once

#include <chrono>
#include <functional>
#include <httplib.h>
#include <string>
#include <thread>

namespace pellora::testing {

// A cpp-httplib server on 127.0.0.1 (an ephemeral port unless one is given), listening on a thread of its own.
class LoopbackServer {
public:
    explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes, int port = 0) {
        server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
        routes(server_);
        if (port == 0) {
            port_ = server_.bind_to_any_port("127.0.0.1");
        } else if (server_.bind_to_port("127.0.0.1", port)) {
            port_ = port;
        }
        if (port_ > 0) {
            thread_ = std::thread([this] { server_.listen_after_bind(); });
            while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~LoopbackServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace pellora::testing
