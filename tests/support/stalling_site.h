/*
 * Serves fixed HTTP routes on the loopback server, some of which hold their answers open. The
 * constructor registers every route before `start`, and the holding routes wait on `changed_`
 * until the destructor sets `ended_`. Each holding route first records its path in `seen_`, which
 * `wait_for` and `arrivals` read under the same mutex, so a test can wait until a request is in
 * flight. The destructor sets `ended_` and wakes every waiter before `stop`, so blocked handlers
 * return rather than sit out their 120 s limit.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace pellora::testing {

// A site whose answers stall until it goes away, for tests that need transfers in flight: a download sends its
// head and a first piece (`/stalled.bin`) or trickles (`/trickle.bin`), a subscription never answers. Small and
// whole files come at once, and one is cut short. Every arrival is counted.
class StallingSite : public LoopbackServer {
public:
    StallingSite() {
        server().Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!doctype html><title>site</title>", "text/html");
        });
        server().Get("/small.bin", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(1024, 's'), "application/octet-stream");
        });
        server().Get("/file.bin", [](const httplib::Request&, httplib::Response& response) {
            // 4 × 1024 × 1024 = 4 194 304 bytes, sent in one piece.
            response.set_content(std::string(std::size_t{4} * 1024 * 1024, 'f'), "application/octet-stream");
        });
        server().Get("/cut.bin", [](const httplib::Request&, httplib::Response& response) {
            // Announces 100 000 bytes but writes 5000 at offset 0 and returns false on the next
            // call, so the transfer ends 95 000 bytes short.
            response.set_content_provider(100000, "application/octet-stream",
                                          [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset > 0) return false;
                                              return sink.write(std::string(5000, 'c').data(), 5000);
                                          });
        });
        server().Get("/stalled.bin", [this](const httplib::Request&, httplib::Response& response) {
            arrived("/stalled.bin");
            response.set_chunked_content_provider("application/octet-stream",
                                                  [this](std::size_t offset, httplib::DataSink& sink) {
                                                      // The first call sends the 5-byte piece; the next
                                                      // call blocks until the site ends (at most 120 s)
                                                      // and then returns false to end the stream.
                                                      if (offset == 0) return sink.write("first", 5);
                                                      wait_for_end();
                                                      return false;
                                                  });
        });
        server().Get("/trickle.bin", [this](const httplib::Request&, httplib::Response& response) {
            arrived("/trickle.bin");
            response.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                    // Each round sends 2048 bytes and then waits up to a second. A timeout keeps
                    // the stream going, while the end makes it return false, so about 2 KiB arrive
                    // per second until then.
                    if (!sink.write(std::string(2048, 't').data(), 2048)) return false;
                    std::unique_lock lock(mutex_);
                    return !changed_.wait_for(lock, std::chrono::seconds(1), [this] { return ended_; });
                });
        });
        server().Get("/subscription", [this](const httplib::Request&, httplib::Response& response) {
            arrived("/subscription");
            // Blocks before any answer is set, so the client gets nothing until the site ends or
            // 120 s pass.
            wait_for_end();
            response.set_content("proxies: []", "text/yaml");
        });
        start();
    }
    ~StallingSite() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        stop();
    }
    StallingSite(const StallingSite&) = delete;
    StallingSite& operator=(const StallingSite&) = delete;

    // Whether `path` was asked for within 30 s.
    bool wait_for(const std::string& path) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return std::count(seen_.begin(), seen_.end(), path) > 0; });
    }
    int arrivals(const std::string& path) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(seen_.begin(), seen_.end(), path));
    }

private:
    void arrived(const std::string& path) {
        std::lock_guard lock(mutex_);
        seen_.push_back(path);
        changed_.notify_all();
    }
    void wait_for_end() {
        std::unique_lock lock(mutex_);
        // Bounded so that a handler gives up after 120 s even if the site is never destroyed.
        changed_.wait_for(lock, std::chrono::seconds(120), [this] { return ended_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
    bool ended_ = false;
};

}  // namespace pellora::testing
