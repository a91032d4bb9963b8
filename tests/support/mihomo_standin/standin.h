#pragma once

// The stand-in core. Controller (every request needs "Authorization: Bearer <secret>" when a secret is set,
// else 401 {"message":"Unauthorized"}):
//   GET /proxies/<escaped name>/delay?timeout=MS&url=U  200 {"delay":N}; 503 / 504 / 404 / 400 with {"message":…}
//     (a group name tests its selected node; the probe address is recorded, never fetched)
//   PUT /proxies/<group> {"name":N}   204; 400 for a bad body or a name outside the group; 404 for no such group
//   GET /proxies/<name>                the group with "now" and "all", or the node
//   GET /standin/log                   what happened so far (see State::log)
// Mixed port: HTTP proxy requests in absolute form and CONNECT tunnels, sent straight to their targets, or to the
// selected node's own server and port when that node forwards.
//
// A configuration the real core refuses ends the stand-in at once with its reason on standard error: two proxies
// of one name, a proxy named as the group, a text field holding a list or mapping, a missing required key.
//
// Nodes are steered from extra keys in their own entry of mihomo.yaml:
//   standin-delay-ms: N        delay tests answer N (default 10) after waiting N ms; above the timeout: 504
//   standin-fail: true         delay tests answer 503, as when the node cannot reach the probe
//   standin-timeout: true      delay tests wait the request's timeout, then answer 504
//   standin-refuse-proxy: true proxy requests answer 502 while this node is selected
//   standin-forward: true      while this node is selected, proxied traffic goes to the node's `server`:`port`
//                              whatever its target (the node's exit), so a probe through it answers as that
//                              server answers
//   standin-hang: true         delay tests of this node and selections of it are accepted and never answered
//   standin-hang-controller: true  (on any node, or top level) every controller request is accepted and never
//                              answered, as by a core that has stopped working
//   standin-no-mixed-port: true  (on any node, or top level) the mixed port is never opened
//   standin-noise-kib: N       (on any node, or top level) N KiB go to stdout and to stderr before the ports open
//   standin-refuse-config: true  the whole configuration is refused, as a core refuses an entry it cannot use

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct Node {
    std::string name;
    int delay_ms = 10;
    bool fail = false;
    bool timeout = false;
    bool refuse_proxy = false;
    bool forward = false;
    bool hang = false;
    std::string server;
    int port = 0;
};

struct Group {
    std::string name;
    std::string type;  // "select" for the manual group
    std::vector<std::string> members;
};

struct Config {
    std::uint16_t mixed_port = 0;
    std::uint16_t controller_port = 0;
    std::string secret;
    bool open_mixed_port = true;
    int noise_kib = 0;
    bool hang_controller = false;
    std::vector<Node> nodes;
    Group group;
    std::string default_node;
};

// Reads mihomo.yaml; the error explains what is missing.
bool load_config(const std::string& path, Config& config, std::string& error);

class State {
public:
    explicit State(Config config);

    const Config& config() const { return config_; }
    const Node* node(const std::string& name) const;
    bool is_group(const std::string& name) const { return name == config_.group.name; }

    std::string selected() const;
    void select(const std::string& name);

    // What happened, for tests that look inside: delay tests in arrival order, their highest concurrency,
    // selections and proxied targets.
    void delay_test_started(const std::string& name, const std::string& url, int timeout_ms);
    void delay_test_finished();
    void proxied(const std::string& target);
    nlohmann::json log() const;

private:
    const Config config_;
    mutable std::mutex mutex_;
    std::string selected_;
    nlohmann::json delay_tests_ = nlohmann::json::array();
    int running_delay_tests_ = 0;
    int most_running_delay_tests_ = 0;
    nlohmann::json selections_ = nlohmann::json::array();
    nlohmann::json proxied_targets_ = nlohmann::json::array();
};

// Serves the controller on 127.0.0.1:controller_port until the process ends; false when it cannot bind or when
// `after_bind` fails. `after_bind` runs once the controller port accepts connections, so that the controller is
// ready by the time the mixed port opens, as the program expects of a started core.
bool serve_controller(State& state, const std::function<bool()>& after_bind);

// Opens the mixed port and serves HTTP proxy requests and CONNECT tunnels on threads of their own; false when
// the port cannot be bound.
bool start_mixed_port(State& state);

}  // namespace standin
