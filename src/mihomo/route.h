#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/result.h"

namespace pellora {

// The local route of the running core: the node selected in its "Manual" group, the controller secret and the
// two loopback ports.
struct MihomoRoute {
    std::string node;
    std::string secret;
    std::uint16_t proxy_port = 0;
    std::uint16_t controller_port = 0;

    bool operator==(const MihomoRoute&) const = default;
};

// Everything needed to start the core on one node: the whole mihomo.yaml text and the route it describes.
struct MihomoLaunchPlan {
    std::string config;
    std::string node;
    std::string secret;
    std::uint16_t proxy_port = 0;
    std::uint16_t controller_port = 0;
};

struct FreePorts {
    std::uint16_t proxy_port = 0;
    std::uint16_t controller_port = 0;
};

// Chooses ports and secret for `node_name` and builds its plan: the given route's, else the saved route's while
// its ports can be bound and its secret is not empty, else fresh ports and a fresh secret.
// Fails with "节点不存在" when no node has exactly that name. Reads only its arguments and the port table.
Result<MihomoLaunchPlan> prepare_route(const AppConfig& config, const std::string& node_name,
                                       std::optional<MihomoRoute> route_to_keep);

// The plan for `node_name` with the given ports and secret; the caller makes sure the node is listed.
Result<MihomoLaunchPlan> build_mihomo_config(const std::vector<ProxyNode>& nodes, const std::string& node_name,
                                             std::uint16_t proxy_port, std::uint16_t controller_port,
                                             const std::string& secret);

// True when the ports differ and both can be bound on 127.0.0.1 at once, the way the core binds them.
bool ports_available(std::uint16_t proxy_port, std::uint16_t controller_port);

// Two distinct free loopback ports (proxy first), or the system's error text.
Result<FreePorts> pick_free_ports();

// The nodes' names in list order.
std::vector<std::string> collect_node_names(const std::vector<ProxyNode>& nodes);

// A fresh controller secret: decimal digits, a hyphen, decimal digits, drawn from the system's CSPRNG.
std::string new_controller_secret();

}  // namespace pellora
