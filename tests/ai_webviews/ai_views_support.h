#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/app_scenario.h"
#include "support/bridge_call.h"
#include "support/loopback_server.h"

namespace pellora::testing {

// Pages standing in for AI sites. Each page defines its own __PELLORA_IPC__ so that an event wrongly sent to
// it would be recorded in window.received.
class TestSite : public LoopbackServer {
public:
    // Cookie records of this size or more make a login by the program's rule.
    static constexpr std::size_t login_value_size = 1500;

    TestSite() {
        auto page = [](const std::string& title) {
            return "<!doctype html><title>" + title +
                   "</title><script>window.received = [];"
                   "window.__PELLORA_IPC__ = { dispatch: (e, p) => window.received.push(e) };</script>";
        };
        server().Get("/", [page](const httplib::Request&, httplib::Response& response) {
            response.set_content(page("site"), "text/html");
        });
        server().Get("/page2", [page](const httplib::Request&, httplib::Response& response) {
            response.set_content(page("page2"), "text/html");
        });
        server().Get("/login", [page](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie",
                                "session=" + std::string(login_value_size, 's') + "; Max-Age=86400; Path=/");
            response.set_content(page("login"), "text/html");
        });
        start();
    }
};

// An HTTP proxy that answers every request itself and records the host each one was meant for.
class RecordingProxy : public LoopbackServer {
public:
    RecordingProxy() {
        server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex_);
                hosts_.push_back(request.get_header_value("Host"));
            }
            response.set_header("Access-Control-Allow-Origin", "*");
            response.set_content("proxied", "text/plain");
        });
        start();
    }
    // Stopped before the records the handler writes go.
    ~RecordingProxy() { stop(); }
    std::vector<std::string> hosts() {
        std::lock_guard lock(mutex_);
        return hosts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> hosts_;
};

inline nlohmann::json view_request(const std::string& label, const std::string& url, double x, double y, double width,
                                   double height) {
    return {{"request",
             {{"label", label},
              {"url", url},
              {"x", x},
              {"y", y},
              {"width", width},
              {"height", height},
              {"transparent", true},
              {"dragDropEnabled", false},
              {"focus", false}}}};
}

inline void wait_for_main_view(Desktop& desktop) {
    ASSERT_EQ(
        wait_for_value(desktop, "main", "return document.readyState === 'complete' && !!window.__PELLORA_IPC__", true),
        true);
}

}  // namespace pellora::testing
