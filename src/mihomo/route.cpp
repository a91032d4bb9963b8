/*
 * Builds the launch plan that starts the core on one node. prepare_route first checks that the
 * node is listed. It then takes ports and controller secret from the route to keep, else from the
 * saved route while its ports still bind together, else from two freshly picked loopback ports.
 * build_mihomo_config then renders the YAML text through mihomo_yaml_text. The port checks hold
 * listeners only for the length of the check, so the core binds the ports afterwards.
 */
#include "mihomo/route.h"

#include <sodium.h>

#include "mihomo/yaml.h"
#include "platform/loopback_tcp.h"

namespace pellora {
namespace {

bool sodium_ready() {
    // The function-local static runs sodium_init only on the first call and every later call
    // returns the cached outcome.
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}

std::string random_digits(std::size_t count) {
    std::string digits;
    // randombytes_uniform(10) yields 0 to 9 with no modulo bias, one character per digit; count 3
    // could give "407".
    for (std::size_t i = 0; i < count; ++i) digits += static_cast<char>('0' + ::randombytes_uniform(10));
    return digits;
}

}  // namespace

std::string new_controller_secret() {
    // libsodium falls back to the kernel's getrandom even when its own set-up failed, so the digits stay random.
    (void)sodium_ready();
    // 29 random digits (about 96 bits) in the usual "digits-digits" shape of 30 characters.
    return random_digits(10) + "-" + random_digits(19);
}

bool ports_available(std::uint16_t proxy_port, std::uint16_t controller_port) {
    // One port cannot carry both listeners, so equal ports fail before anything is bound.
    if (proxy_port == controller_port) return false;
    auto first = LoopbackListener::bind(proxy_port);
    if (!first) return false;
    // The first listener is still held here, so this bind tests both ports at once.
    auto second = LoopbackListener::bind(controller_port);
    return second.ok();
}

Result<FreePorts> pick_free_ports() {
    // Both listeners stay open until both ports are read, so the system cannot hand out the same port twice.
    auto first = LoopbackListener::bind(0);
    RETURN_IF_ERROR(first);
    auto second = LoopbackListener::bind(0);
    RETURN_IF_ERROR(second);
    auto proxy_port = first->port();
    RETURN_IF_ERROR(proxy_port);
    auto controller_port = second->port();
    RETURN_IF_ERROR(controller_port);
    return FreePorts{proxy_port.value(), controller_port.value()};
}

std::vector<std::string> collect_node_names(const std::vector<ProxyNode>& nodes) {
    std::vector<std::string> names;
    names.reserve(nodes.size());
    for (const ProxyNode& node : nodes) names.push_back(node.name);
    return names;
}

Result<MihomoLaunchPlan> build_mihomo_config(const std::vector<ProxyNode>& nodes, const std::string& node_name,
                                             std::uint16_t proxy_port, std::uint16_t controller_port,
                                             const std::string& secret) {
    auto text = mihomo_yaml_text(nodes, node_name, proxy_port, controller_port, secret);
    RETURN_IF_ERROR(text);
    return MihomoLaunchPlan{std::move(text).value(), node_name, secret, proxy_port, controller_port};
}

Result<MihomoLaunchPlan> prepare_route(const AppConfig& config, const std::string& node_name,
                                       std::optional<MihomoRoute> route_to_keep) {
    bool listed = false;
    // A node matches only on exact name equality.
    for (const ProxyNode& node : config.nodes) listed = listed || node.name == node_name;
    if (!listed) return Error{"节点不存在"};

    std::string secret;
    std::uint16_t proxy_port = 0;
    std::uint16_t controller_port = 0;
    // A kept route is reused without a bind check, and its secret is moved out of the by-value
    // copy.
    if (route_to_keep) {
        secret = std::move(route_to_keep->secret);
        proxy_port = route_to_keep->proxy_port;
        controller_port = route_to_keep->controller_port;
    } else if (const auto& saved = config.mihomo_route;
               saved && !saved->secret.empty() && ports_available(saved->proxy_port, saved->controller_port)) {
        secret = saved->secret;
        proxy_port = saved->proxy_port;
        controller_port = saved->controller_port;
    } else {
        auto ports = pick_free_ports();
        // The system's error text follows the Chinese prefix.
        if (!ports) return Error{"本地代理端口分配失败：" + ports.error()};
        proxy_port = ports->proxy_port;
        controller_port = ports->controller_port;
    }
    // The controller must never run without a secret.
    if (secret.empty()) secret = new_controller_secret();
    return build_mihomo_config(config.nodes, node_name, proxy_port, controller_port, secret);
}

}  // namespace pellora
