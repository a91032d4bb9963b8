#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "config/settings_file.h"
#include "platform/home_lock.h"
#include "support/app_scenario.h"
#include "support/loopback_server.h"
#include "support/test_home.h"

namespace pellora::testing {

// The seven sites' start pages on a loopback origin, which the applications the test makes serve the sites from
// (and so does a test program started as a process, which reads the same variable). Each page is plain magenta
// and titled with the site's id, so a screenshot tells page pixels from the shell's. A site can be held: its pages
// answer once the test releases it, or when the server goes, so the test sees the loading state for as long as it
// needs however busy the machine is. Other pages are added by path.
class SiteFixtureServer {
public:
    SiteFixtureServer() {
        // The subscription of a program that starts the stand-in core: one node that carries traffic.
        add("/subscription.yaml", "proxies:\n  - {name: 'A', type: ss, server: 127.0.0.1, port: 9, "
                                  "cipher: aes-128-gcm, password: pw}\n",
            "text/plain");
        server_.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        });
        server_.start();
        if (server_.ok()) set_fixture_site_origin(origin());
    }
    ~SiteFixtureServer() {
        set_fixture_site_origin("");
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        server_.stop();
    }
    SiteFixtureServer(const SiteFixtureServer&) = delete;
    SiteFixtureServer& operator=(const SiteFixtureServer&) = delete;

    bool bound() const { return server_.ok(); }
    int port() const { return server_.port(); }
    // "http://127.0.0.1:<port>", the origin the sites are served from.
    std::string origin() const { return server_.url(""); }
    std::string url(const std::string& path) const { return server_.url(path); }

    // Serves `body` at `path` (exactly), besides the sites' start pages.
    void add(const std::string& path, const std::string& body, const std::string& type = "text/html") {
        std::lock_guard lock(mutex_);
        pages_[path] = {body, type};
    }

    // Holds the answers for site `id` (e.g. "doubao") until release(id).
    void hold(const std::string& id) {
        std::lock_guard lock(mutex_);
        held_.insert(id);
    }
    void release(const std::string& id) {
        {
            std::lock_guard lock(mutex_);
            held_.erase(id);
        }
        changed_.notify_all();
    }
    // How many requests for site `id`'s pages arrived, held ones included.
    int requests(const std::string& id) {
        std::lock_guard lock(mutex_);
        return requests_[id];
    }

private:
    struct Page {
        std::string body;
        std::string type;
    };

    void answer(const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(mutex_);
        if (auto page = pages_.find(request.path); page != pages_.end()) {
            response.set_content(page->second.body, page->second.type);
            return;
        }
        // A site's pages live below /<id>/.
        const auto slash = request.path.find('/', 1);
        const std::string id = slash == std::string::npos ? "" : request.path.substr(1, slash - 1);
        if (id.empty() || id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
            response.status = 404;
            return;
        }
        ++requests_[id];
        changed_.notify_all();
        // A held answer goes out once released, or when the server goes (a site held to the end of the test).
        if (!changed_.wait_for(lock, std::chrono::seconds(150), [&] { return stopping_ || !held_.contains(id); }))
            ADD_FAILURE() << "the held site " << id << " was neither released nor ended within 150 s";
        response.set_content("<!doctype html><html><head><title>" + id +
                                 "</title></head><body style=\"margin:0;height:100vh;background:#ff00ff\">"
                                 "</body></html>",
                             "text/html");
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Page> pages_;
    std::set<std::string> held_;
    std::map<std::string, int> requests_;
    bool stopping_ = false;
    // Last: it stops, and its handler with it, before the records the handler uses go.
    LoopbackServer server_;
};

// One display scenario: a temporary home, the site fixtures, and a real application made from `context` that
// `run` drives from a scenario. Window tests derive their fixture from DisplayFixture (TEST_F, or with
// WithParamInterface for TEST_P) and change the home, the settings and `context` before the application is made;
// a case that must order its own objects around the application (a daemon that has to outlive its windows) holds
// a DisplayScenario of its own.
class DisplayScenario {
public:
    DisplayScenario() = default;
    DisplayScenario(const DisplayScenario&) = delete;
    DisplayScenario& operator=(const DisplayScenario&) = delete;
    // The application ends before the sites and the home it uses go.
    ~DisplayScenario() { end_application(); }

    // The settings the application starts with: the defaults with `change` applied, saved in the home.
    static void save_settings(const std::function<void(AppConfig&)>& change = [](AppConfig&) {}) {
        AppConfig config = default_config();
        change(config);
        ASSERT_TRUE(save_config(config_path().value(), config));
    }

    // An empty page of the program's own origin (with the bridge) in place of the web UI: for native parts that
    // the web UI's own site views would disturb.
    void use_bare_page() {
        context = bare_test_context();
        context.site_origin = sites.origin();
    }
    // The stand-in proxy core in place of the real one.
    void use_standin_core() { context.proxy_core_executable = PELLORA_STANDIN_MIHOMO; }

    // The application of the test, made from `context` on first use; after a run, the one that ran.
    Application& application() {
        // The session's one instance holds its home as the program does, so a later start meets both guards.
        if (single_instance && !home_lock_) {
            HomeLockAttempt attempt = take_home_lock(config_path().value().parent_path());
            if (auto* lock = std::get_if<HomeLock>(&attempt.outcome)) home_lock_.emplace(std::move(*lock));
        }
        if (!application_) application_ = Application::create(context, single_instance);
        return *application_;
    }

    // Runs the application while `scenario` drives it (see run_app_scenario); answers its exit code. A second
    // run starts a new application from `context`, as a restart of the program does.
    int run(const std::function<void(Application&)>& scenario, std::chrono::seconds limit = std::chrono::seconds(150)) {
        if (ran_) end_application();
        ran_ = true;
        return run_app_scenario(application(), scenario, limit);
    }

    // Ends the application: its windows, its workers and its core go.
    void end_application() {
        application_.reset();
        ran_ = false;
    }

    TemporaryHome home;
    SiteFixtureServer sites;
    // What the application is made from: the web UI, serving the sites from `sites`.
    GeneratedContext context = test_context();
    // Whether the application is the session's one instance of the program.
    bool single_instance = false;

private:
    // Last: the application ends before the sites and the home it uses go.
    std::optional<HomeLock> home_lock_;
    std::unique_ptr<Application> application_;
    bool ran_ = false;
};

// The fixture of every window test: one display scenario per case.
class DisplayFixture : public ::testing::Test, public DisplayScenario {
protected:
    void SetUp() override { ASSERT_TRUE(sites.bound()) << "the site fixtures could not listen"; }
    // The application ends before what a derived fixture holds for it goes.
    void TearDown() override { end_application(); }
};

}  // namespace pellora::testing
