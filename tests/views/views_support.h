/*
 * Helpers for the view tests. js runs a script in a named view, and centre_of and pointer_at build
 * on it to find an element and drive the real pointer there through xdotool, offset by the
 * window's outer frame. closed_port and SilentServer give loopback ports that either refuse
 * connections or take them and stay silent. StandinCore writes a config file and spawns a separate
 * core process whose mixed port serves as the proxy. The classes close their sockets and end their
 * child processes in their destructors, so they must outlive any use of their ports.
 */
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <vector>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>

#include "config/settings_file.h"
#include "platform/ai_view_host.h"
#include "platform/main_window_control.h"
#include "support/app_scenario.h"
#include "support/display_fixture.h"

extern "C" char** environ;

namespace pellora::testing {

// A failed evaluation does not throw: its error is returned converted to JSON, so a caller
// comparing against true or an array just sees a mismatch.
inline nlohmann::json js(Desktop& desktop, const std::string& label, const std::string& script) {
    auto value = desktop.evaluate_in_view(label, script);
    return value.ok() ? value.value() : nlohmann::json(value.error());
}

// A loopback port on which nothing listens (it was free a moment ago).
inline int closed_port() {
    // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads it back.
    // Closing the socket frees the port again, so another process may take it before the caller
    // does.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A loopback listener below HTTP: it takes every connection and either holds it, saying nothing, until the end
// of the test, or closes it at once.
class SilentServer {
public:
    enum class Mode { Hold, Close };

    explicit SilentServer(Mode mode) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        (void)::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The accept loop runs until accept4 fails, which the destructor's shutdown of the
        // listener brings about. In Hold mode each accepted socket stays open and is never read or
        // written, so the peer waits with no answer.
        thread_ = std::thread([this, mode] {
            for (;;) {
                int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) return;
                if (mode == Mode::Close) {
                    ::close(client);
                } else {
                    // held_ is shared with held() on the test thread, hence the lock.
                    std::lock_guard lock(mutex_);
                    held_.push_back(client);
                }
            }
        });
    }
    ~SilentServer() {
        ::shutdown(listener_, SHUT_RDWR);
        // The thread is joined before held_ is walked, so no accept can add a descriptor while
        // they are being closed.
        thread_.join();
        ::close(listener_);
        for (int client : held_) ::close(client);
    }
    int port() const { return port_; }
    int held() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(held_.size());
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> held_;
};

// The stand-in core as its own process, with one node at 127.0.0.1:`node_port` steered by `steering` (stand-in
// keys such as "standin-refuse-proxy: true"); its mixed port is the proxy address.
class StandinCore {
public:
    StandinCore(const std::filesystem::path& folder, const std::string& steering, int node_port = 9) {
        // The mixed port and the controller port both come from closed_port. The file name carries
        // the mixed port, so two instances in one folder do not overwrite each other's config.
        mixed_port_ = closed_port();
        const std::string config = (folder / ("standin-" + std::to_string(mixed_port_) + ".yaml")).string();
        // steering is pasted inside the proxy's flow mapping. For example, node_port 9 and
        // "standin-refuse-proxy: true" give "{name: N, ..., port: 9, ..., password: pw,
        // standin-refuse-proxy: true}".
        std::ofstream(config) << "mixed-port: " << mixed_port_ << "\nexternal-controller: 127.0.0.1:" << closed_port()
                              << "\nproxies:\n  - {name: N, type: ss, server: 127.0.0.1, port: " << node_port
                              << ", cipher: aes-128-gcm, password: pw, "
                              << steering << "}\nproxy-groups:\n  - {name: Manual, type: select, proxies: [N]}\n";
        const char* program = PELLORA_STANDIN_MIHOMO;
        std::vector<std::string> words = {program, "-f", config};
        std::vector<char*> arguments;
        arguments.reserve(words.size() + 1);
        for (auto& word : words) arguments.push_back(word.data());
        arguments.push_back(nullptr);
        // A failed spawn leaves pid_ at 0. That makes ready() false and makes the destructor skip
        // kill and waitpid.
        if (::posix_spawn(&pid_, program, nullptr, nullptr, arguments.data(), environ) != 0) pid_ = 0;
        // Ready means a TCP connect to the mixed port succeeds within twenty seconds.
        ready_ = pid_ != 0 && eventually([&] { return accepts(mixed_port_); }, std::chrono::seconds(20));
    }
    ~StandinCore() {
        if (pid_ == 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool ready() const { return ready_; }
    std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(mixed_port_); }

private:
    static bool accepts(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    pid_t pid_ = 0;
    int mixed_port_ = 0;
    bool ready_ = false;
};

// Moves the real pointer to a point of the main view (CSS pixels of the page) and runs the xdotool actions there.
inline void pointer_at(Application& app, double x, double y, const std::string& actions) {
    // The page coordinates are truncated to int and added to the frame origin, with no scale or
    // title-bar offset applied. For example, frame (100, 50) and point (40.7, 12.2) move the
    // pointer to (140, 62).
    auto frame = app.desktop().window_control()->outer_frame();
    ASSERT_TRUE(frame.ok()) << frame.error();
    // The actions ride in the same xdotool command after mousemove; for example, "click 9" presses
    // button 9 at that point.
    shell("xdotool mousemove " + std::to_string(frame.value().x + static_cast<int>(x)) + " " +
          std::to_string(frame.value().y + static_cast<int>(y)) + " " + actions);
}

// The centre of the first element that matches `selector` in the main view, or none.
inline std::optional<std::pair<double, double>> centre_of(Desktop& desktop, const std::string& selector) {
    // The selector is JSON-encoded so any quotes in it survive as a JavaScript string literal. A
    // missing element gives null, which is not an array, so the caller gets nullopt.
    auto value = js(desktop, "main",
                    "const box = document.querySelector(" + nlohmann::json(selector).dump() +
                        ")?.getBoundingClientRect(); return box ? [box.x + box.width / 2, box.y + box.height / 2] : null;");
    if (!value.is_array()) return std::nullopt;
    return std::pair{value[0].get<double>(), value[1].get<double>()};
}

}  // namespace pellora::testing
