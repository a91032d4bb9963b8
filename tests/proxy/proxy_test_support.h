#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/settings_file.h"
#include "config/settings_store.h"
#include "mihomo/controller.h"
#include "mihomo/manager.h"
#include "support/loopback_server.h"
#include "support/test_home.h"

namespace pellora::testing {

// Serves remote documents by path; each answer can be delayed, held back until released, or given another status.
class DocumentServer {
public:
    struct Document {
        std::string body;
        int status = 200;
        std::chrono::milliseconds delay{0};
        bool held = false;  // answered only after release()
    };

    DocumentServer()
        : server_(
              [this](httplib::Server& s) {
                  s.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
                      Document document;
                      {
                          std::lock_guard lock(mutex_);
                          // Counted before the lookup, so paths that get a 404 are counted too and
                          // wait_for_requests sees them.
                          ++requests_[request.path];
                          auto found = documents_.find(request.path);
                          if (found == documents_.end()) {
                              response.status = 404;
                              return;
                          }
                          // Copied out so the lock is not kept through the delay or the hold
                          // below.
                          document = found->second;
                      }
                      std::this_thread::sleep_for(document.delay);
                      if (document.held) {
                          std::unique_lock lock(mutex_);
                          // Bounded at 60 seconds so a missing release() fails the test instead of
                          // hanging it; released_ never goes back to false, so held documents
                          // asked for later are answered at once.
                          if (!released_changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; }))
                              ADD_FAILURE() << "a held document was never released: " << request.path;
                      }
                      response.status = document.status;
                      response.set_content(document.body, "text/plain; charset=utf-8");
                  });
              }) {}
    ~DocumentServer() {
        // Released before stopping so a handler waiting on a held document returns instead of
        // keeping the server busy for up to a minute.
        release();
        server_.stop();
    }

    bool ok() const { return server_.ok(); }
    std::string url(const std::string& path) const { return server_.url(path); }
    void set(const std::string& path, const Document& document) {
        std::lock_guard lock(mutex_);
        documents_[path] = document;
    }
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        // operator[] records 0 for a path never asked for, so an unseen path reads as 0.
        return requests_[path];
    }
    // Waits until `path` has been asked for `count` times; answers whether it was.
    bool wait_for_requests(const std::string& path, int count) {
        // Polls every 10 ms for up to 30 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (requests(path) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Answers every held document, now and from now on.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::map<std::string, Document> documents_;
    std::map<std::string, int> requests_;
    bool released_ = false;
    std::condition_variable released_changed_;
    // Declared last, so it is built after the mutex and maps its handler uses and is destroyed
    // before them.
    LoopbackServer server_;
};

// A subscription document whose nodes are the given YAML flow mappings.
inline std::string subscription_of(const std::vector<std::string>& entries, const std::string& marker = "") {
    // An empty marker leaves out the header line; marker "2025-06-01" gives "#
    // PELLORA-PROXY-UPDATED-AT: 2025-06-01" as the first line.
    std::string text = marker.empty() ? "" : "# PELLORA-PROXY-UPDATED-AT: " + marker + "\n";
    text += "mixed-port: 7890\nproxies:\n";
    for (const auto& entry : entries) text += "  - " + entry + "\n";
    return text;
}

// One stand-in node; `steering` adds stand-in keys such as "standin-fail: true".
inline std::string node_entry(const std::string& name, const std::string& steering = "") {
    // The name is single-quoted so names with spaces or digits stay texts; node_entry("A",
    // "standin-fail: true") ends "..., password: pw, standin-fail: true}".
    return "{name: '" + name + "', type: ss, server: 127.0.0.1, port: 9, cipher: aes-128-gcm, password: pw" +
           (steering.empty() ? "" : ", " + steering) + "}";
}

inline std::string bootstrap_of(const std::string& subscription_url, const std::string& next = "") {
    // bootstrap_of("u") gives {"version":1,"subscriptionUrl":"u","message":"hello"}; a non-empty
    // next adds nextBootstrapUrl before message.
    std::string text = "{\"version\":1,\"subscriptionUrl\":\"" + subscription_url + "\"";
    if (!next.empty()) text += ",\"nextBootstrapUrl\":\"" + next + "\"";
    return text + ",\"message\":\"hello\"}";
}

// Asks the running stand-in core what happened so far.
inline nlohmann::json standin_log(const MihomoManager& manager) {
    auto route = manager.current_route();
    // With no running core, an unreachable controller or a non-200 answer, the result is an empty
    // (null) JSON value.
    if (!route) return {};
    httplib::Client client("127.0.0.1", route->controller_port);
    client.set_read_timeout(5, 0);
    httplib::Headers headers;
    // The bearer header is sent only when the route has a secret.
    if (!route->secret.empty()) headers.emplace("Authorization", "Bearer " + route->secret);
    auto answer = client.Get("/standin/log", headers);
    if (!answer || answer->status != 200) return {};
    return nlohmann::json::parse(answer->body);
}

inline std::vector<std::string> node_names(const AppConfig& config) {
    std::vector<std::string> names;
    for (const auto& node : config.nodes) names.push_back(node.name);
    return names;
}

// A fresh home, a manager that starts the stand-in core, and a document server.
class ProxyFixture : public ::testing::Test {
protected:
    // Declared before settings, so the temporary home exists when resolve_config_path() runs.
    TemporaryHome home;
    SettingsStore settings{resolve_config_path()};
    TransferRegistry transfers;
    std::shared_ptr<MihomoManager> manager = create_mihomo_manager(transfers, PELLORA_STANDIN_MIHOMO);
    DocumentServer documents;

    // Runs before any member is destroyed, so the core stops while the document server is still
    // up; the result is ignored.
    ~ProxyFixture() override { (void)manager->stop_process(); }

    // Points the managed refresh at this test's server, with the given nodes behind it.
    void serve_managed(const std::vector<std::string>& entries, const std::string& next = "") {
        // The bootstrap names /sub.yaml on this same server, so the settings only need the
        // bootstrap URL.
        documents.set("/bootstrap.json", {bootstrap_of(documents.url("/sub.yaml"), next)});
        documents.set("/sub.yaml", {subscription_of(entries, "2025-06-01")});
        auto saved = settings.update([&](AppConfig& config) -> Status {
            config.bootstrap_url = documents.url("/bootstrap.json");
            return {};
        });
        ASSERT_TRUE(saved.ok()) << saved.error();
    }
};

}  // namespace pellora::testing
