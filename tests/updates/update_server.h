/*
 * Runs a loopback HTTPS update server whose answers tests set through public fields. One handler
 * records each manifest request's _ts parameter and Accept header, then replies with the current
 * manifest, status, Location and delay. Another handler sends the package under /packages/ in the
 * way delivery chooses. offer fills the manifest, package and signature together. Handlers read
 * the fields under mutex_, so tests hold it while changing them on a live server, and stopping_
 * lets every pause end early once the destructor runs.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"
#include "update_test_support.h"
#include "updates/manifest.h"

namespace pellora::testing {

// How the loopback update server hands out the package.
enum class PackageDelivery {
    Whole,         // one body with its Content-Length
    TimedChunks,   // the chunks below, a pause between them, with Content-Length
    WithoutLength, // chunked transfer coding, no Content-Length
    Stall,         // a few bytes, then silence until the client gives up
    BreakOff,      // half the announced bytes, then the connection closes
};

// A loopback HTTPS update server (test CA) on an ephemeral port: the manifest at /update/latest.json and
// packages under /packages/. Tests set what it answers.
class UpdateServer {
public:
    // Port 0 takes any free one; the web UI's tests need the test build's own fixed update address.
    explicit UpdateServer(int port = 0)
        : server_(update_fixture("server.pem").c_str(), update_fixture("server.key").c_str()) {
        server_.server().Get("/update/latest.json", [this](const httplib::Request& request, httplib::Response& response) {
            // The settings are copied under the lock and the lock is dropped before the delay, so
            // a slow manifest answer blocks neither the package handler nor a test changing
            // fields.
            std::unique_lock lock(mutex_);
            manifest_queries.push_back(request.get_param_value("_ts"));
            manifest_accepts.push_back(request.get_header_value("Accept"));
            const auto delay = manifest_delay;
            const int status = manifest_status;
            const std::string body = manifest;
            const std::string location = manifest_location;
            lock.unlock();
            wait(delay);
            response.status = status;
            if (!location.empty()) response.set_header("Location", location);
            response.set_content(body, "application/json");
        });
        // The lock covers only choosing the response; the content providers run after the handler
        // returns, so they capture the package bytes and chunk sizes by value instead of reading
        // the fields.
        server_.server().Get(R"(/packages/(.+))", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            serve_package(response);
        });
        server_.start(port);
    }
    // stopping_ is set before stop, so a handler or provider sleeping in wait returns within one
    // 20 ms poll.
    ~UpdateServer() {
        stopping_ = true;
        server_.stop();
    }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    bool ok() const { return server_.ok(); }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }
    std::string endpoint() const { return origin() + "/update/latest.json"; }
    std::string package_url(const std::string& version) const { return origin() + "/packages/pellora-" + version; }

    // Offers `version` with `bytes` as its package, signed by `key_name` ("ED" unless `legacy`).
    void offer(const std::string& version, const std::string& bytes, const std::string& notes = " 新版本 \n",
               const std::string& key_name = "update-test", bool legacy = false) {
        std::lock_guard lock(mutex_);
        package = bytes;
        signature = minisign_signature(bytes, legacy, key_name);
        // The publish date is fixed, and the platform entry's URL names the offered version.
        nlohmann::json document = {{"version", version}, {"notes", notes}, {"pub_date", "2025-01-02T03:04:05Z"}};
        document["platforms"][platform_key()] = {{"url", package_url(version)}, {"signature", signature}};
        manifest = document.dump();
    }

    static std::string platform_key() { return update_platform_key(); }

    // Guards every public field below; the handlers read them only while holding it.
    std::mutex mutex_;
    std::string manifest;
    int manifest_status = 200;
    std::string manifest_location;
    std::chrono::milliseconds manifest_delay{0};
    std::string package;
    std::string signature;
    int package_status = 200;
    PackageDelivery delivery = PackageDelivery::Whole;
    // Used by TimedChunks only: the sizes are sent in order from the start of the package, so {10,
    // 20} writes 10 bytes, waits 250 ms, then writes the next 20.
    std::vector<std::size_t> chunk_sizes;
    std::vector<std::string> manifest_queries;
    std::vector<std::string> manifest_accepts;

private:
    // Sleeps in 20 ms steps rather than one long sleep, so stopping_ can cut the wait short.
    void wait(std::chrono::milliseconds delay) {
        const auto until = std::chrono::steady_clock::now() + delay;
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    void serve_package(httplib::Response& response) {
        response.status = package_status;
        const std::string bytes = package;
        const auto type = "application/octet-stream";
        switch (delivery) {
            case PackageDelivery::Whole:
                response.set_content(bytes, type);
                break;
            case PackageDelivery::TimedChunks:
                response.set_content_provider(bytes.size(), type,
                                              [this, bytes, sizes = chunk_sizes](std::size_t offset, std::size_t,
                                                                                 httplib::DataSink& sink) {
                                                  // All chunks go out on the first call; a later call
                                                  // with a nonzero offset writes nothing.
                                                  if (offset != 0) return true;
                                                  std::size_t at = 0;
                                                  for (std::size_t size : sizes) {
                                                      // The pause falls only between chunks, never before
                                                      // the first.
                                                      if (at > 0) wait(std::chrono::milliseconds(250));
                                                      sink.write(bytes.data() + at, size);
                                                      at += size;
                                                  }
                                                  return true;
                                              });
                break;
            case PackageDelivery::WithoutLength:
                response.set_chunked_content_provider(type, [bytes](std::size_t, httplib::DataSink& sink) {
                    sink.write(bytes.data(), bytes.size());
                    // done ends the chunked body after one write of the whole package.
                    sink.done();
                    return true;
                });
                break;
            case PackageDelivery::Stall:
                response.set_chunked_content_provider(type, [this, bytes](std::size_t, httplib::DataSink& sink) {
                    // At most 64 bytes go out; the provider then waits up to 20 s and returns
                    // false, which ends the response without completing it.
                    sink.write(bytes.data(), std::min<std::size_t>(64, bytes.size()));
                    wait(std::chrono::seconds(20));
                    return false;
                });
                break;
            case PackageDelivery::BreakOff:
                response.set_content_provider(bytes.size(), type,
                                              [bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                  // The first call writes half and returns true, so
                                                  // the next call comes with a nonzero offset and
                                                  // returns false, dropping the connection: a
                                                  // 1000-byte package announces 1000 bytes but sends
                                                  // 500.
                                                  if (offset > 0) return false;
                                                  sink.write(bytes.data(), bytes.size() / 2);
                                                  return true;
                                              });
                break;
        }
    }

    // Serves TLS with the fixture certificate and key given in the constructor.
    BasicLoopbackServer<httplib::SSLServer> server_;
    // Atomic because handler threads read it while the destructor sets it.
    std::atomic<bool> stopping_{false};
};

}  // namespace pellora::testing
