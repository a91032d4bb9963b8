#include "mihomo/route.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mihomo/yaml.h"
#include "platform/atomic_file.h"

namespace pellora {
namespace {

// A TCP listener on 127.0.0.1, opened the way the core opens its own (address reuse on, so a port left in
// TIME_WAIT by a stopped core still counts as free).
class LoopbackListener {
public:
    static Result<LoopbackListener> bind(std::uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Error{system_error_text(errno)};
        LoopbackListener listener(fd);
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
            return Error{system_error_text(errno)};
        return listener;
    }

    Result<std::uint16_t> port() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return Error{system_error_text(errno)};
        return ntohs(address.sin_port);
    }

    LoopbackListener(LoopbackListener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    LoopbackListener& operator=(LoopbackListener&&) = delete;
    ~LoopbackListener() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit LoopbackListener(int fd) : fd_(fd) {}
    int fd_;
};

bool sodium_ready() {
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}

std::string random_digits(std::size_t count) {
    std::string digits;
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
    if (proxy_port == controller_port) return false;
    auto first = LoopbackListener::bind(proxy_port);
    if (!first) return false;
    auto second = LoopbackListener::bind(controller_port);
    return second.ok();
}

Result<FreePorts> pick_free_ports() {
    // Both listeners stay open until both ports are read, so the system cannot hand out the same port twice.
    auto first = LoopbackListener::bind(0);
    if (!first) return std::move(first).take_error();
    auto second = LoopbackListener::bind(0);
    if (!second) return std::move(second).take_error();
    auto proxy_port = first->port();
    if (!proxy_port) return std::move(proxy_port).take_error();
    auto controller_port = second->port();
    if (!controller_port) return std::move(controller_port).take_error();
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
    if (!text) return std::move(text).take_error();
    return MihomoLaunchPlan{std::move(text).value(), node_name, secret, proxy_port, controller_port};
}

Result<MihomoLaunchPlan> prepare_route(const AppConfig& config, const std::string& node_name,
                                       std::optional<MihomoRoute> route_to_keep) {
    bool listed = false;
    for (const ProxyNode& node : config.nodes) listed = listed || node.name == node_name;
    if (!listed) return Error{"节点不存在"};

    std::string secret;
    std::uint16_t proxy_port = 0;
    std::uint16_t controller_port = 0;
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
        if (!ports) return Error{"本地代理端口分配失败：" + ports.error()};
        proxy_port = ports->proxy_port;
        controller_port = ports->controller_port;
    }
    // The controller must never run without a secret.
    if (secret.empty()) secret = new_controller_secret();
    return build_mihomo_config(config.nodes, node_name, proxy_port, controller_port, secret);
}

}  // namespace pellora
