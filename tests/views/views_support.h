#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>

#include "config/settings_file.h"
#include "platform/ai_view_host.h"
#include "platform/main_window_control.h"
#include "support/app_scenario.h"

namespace pellora::testing {

// The seven sites' start pages on the loopback origin this test build was given: plain pages, or, per site,
// an answer that never comes (the connection stays open until the test ends).
class SitePages {
public:
    SitePages() {
        server_.Get(R"(/(\w+)/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string id = request.matches[1];
            {
                std::unique_lock lock(mutex_);
                ++requests_[id];
                changed_.notify_all();
                if (hanging_.contains(id)) {
                    changed_.wait(lock, [&] { return stopping_; });
                    return;
                }
            }
            response.set_content("<!doctype html><html><head><title>" + id +
                                     "</title></head><body style=\"margin:0;height:100vh;background:#ff00ff\">"
                                     "</body></html>",
                                 "text/html");
        });
        const std::string origin = PELLORA_TEST_SITE_ORIGIN;
        bound_ = server_.bind_to_port("127.0.0.1", std::stoi(origin.substr(origin.rfind(':') + 1)));
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~SitePages() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        server_.stop();
        thread_.join();
    }
    bool bound() const { return bound_; }
    void hang(const std::string& id) {
        std::lock_guard lock(mutex_);
        hanging_.insert(id);
    }
    void answer(const std::string& id) {
        std::lock_guard lock(mutex_);
        hanging_.erase(id);
    }
    int requests(const std::string& id) {
        std::lock_guard lock(mutex_);
        return requests_[id];
    }

private:
    httplib::Server server_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> hanging_;
    std::map<std::string, int> requests_;
    bool stopping_ = false;
    bool bound_ = false;
};

inline nlohmann::json js(Desktop& desktop, const std::string& label, const std::string& script) {
    auto value = desktop.evaluate_in_view(label, script);
    return value.ok() ? value.value() : nlohmann::json(value.error());
}

// Moves the real pointer to a point of the main view (CSS pixels of the page) and runs the xdotool actions there.
inline void pointer_at(Application& app, double x, double y, const std::string& actions) {
    auto frame = app.desktop().window_control()->outer_frame();
    ASSERT_TRUE(frame.ok()) << frame.error();
    shell("xdotool mousemove " + std::to_string(frame.value().x + static_cast<int>(x)) + " " +
          std::to_string(frame.value().y + static_cast<int>(y)) + " " + actions);
}

// The centre of the first element that matches `selector` in the main view, or none.
inline std::optional<std::pair<double, double>> centre_of(Desktop& desktop, const std::string& selector) {
    auto value = js(desktop, "main",
                    "const box = document.querySelector(" + nlohmann::json(selector).dump() +
                        ")?.getBoundingClientRect(); return box ? [box.x + box.width / 2, box.y + box.height / 2] : null;");
    if (!value.is_array()) return std::nullopt;
    return std::pair{value[0].get<double>(), value[1].get<double>()};
}

// Gives the main window the keyboard, as it has while the user works in it.
inline void activate_main_window() {
    shell("for id in $(xdotool search --name '^Pellora$' 2>/dev/null); do xwininfo -id $id | grep -q IsViewable "
          "&& xdotool windowactivate --sync $id; done");
}

}  // namespace pellora::testing
