#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include "config/app_config.h"
#include "mihomo/route.h"

namespace pellora::testing {

// A node as a subscription gives it: `entry` is its YAML mapping, the record fields are read from it.
inline ProxyNode node_from_yaml(const std::string& entry) {
    YAML::Node parsed = YAML::Load(entry);
    ProxyNode node;
    node.name = parsed["name"] ? parsed["name"].as<std::string>() : "";
    node.node_type = parsed["type"] ? parsed["type"].as<std::string>() : "";
    node.server = parsed["server"] ? parsed["server"].as<std::string>() : "";
    node.port = parsed["port"] ? parsed["port"].as<std::uint16_t>() : 0;
    node.raw = flat_value_of(parsed);
    return node;
}

// A launch plan through one made-up node: enough for the stand-in core to start and serve as the proxy.
inline MihomoLaunchPlan standin_plan() {
    AppConfig config;
    config.nodes = {node_from_yaml("{name: HK 01, type: ss, server: hk.example.net, port: 1}")};
    return prepare_route(config, "HK 01", std::nullopt).value();
}

// Keeps a loopback port busy with a listening socket, as another program would.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 16) == 0;
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~PortHolder() { ::close(fd_); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
};

// How many live processes have `needle` somewhere in their command line (a zombie shows none).
inline std::vector<pid_t> pids_mentioning(const std::string& needle) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ends meanwhile fails the read: it mentions nothing any more.
        std::string cmdline;
        try {
            std::ifstream file("/proc/" + name + "/cmdline");
            cmdline.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        if (cmdline.find(needle) != std::string::npos) found.push_back(std::stoi(name));
    }
    if (proc) ::closedir(proc);
    return found;
}

inline int processes_mentioning(const std::string& needle) { return static_cast<int>(pids_mentioning(needle).size()); }

// How many children of this process have ended without being reaped.
inline int zombie_children() {
    int count = 0;
    const std::string parent = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file("/proc/" + name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        auto after_name = stat.rfind(')');
        if (after_name == std::string::npos) continue;
        std::istringstream fields(stat.substr(after_name + 2));
        std::string state, ppid;
        fields >> state >> ppid;
        if (state == "Z" && ppid == parent) ++count;
    }
    if (proc) ::closedir(proc);
    return count;
}

inline std::string read_text_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace pellora::testing
