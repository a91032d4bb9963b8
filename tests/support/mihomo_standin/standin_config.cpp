#include <yaml-cpp/yaml.h>

#include "standin.h"

namespace standin {
namespace {

template <class T>
T read_or(const YAML::Node& map, const char* key, T fallback) {
    if (!map.IsMap() || !map[key]) return fallback;
    return map[key].as<T>();
}

// Keys that the core decodes into text fields of a proxy. Like the core, a text field takes a text, a number or
// a boolean, and anything else there fails the whole configuration.
constexpr const char* TEXT_FIELDS[] = {
    "name", "type", "server", "password", "cipher", "uuid", "username", "sni", "servername", "network", "flow",
    "client-fingerprint", "fingerprint", "plugin", "obfs", "obfs-password", "protocol", "protocol-param",
    "obfs-param", "ip-version", "dialer-proxy", "interface-name", "auth-str", "auth", "up", "down",
};

bool check_text_fields(const YAML::Node& entry, std::size_t index, std::string& error) {
    if (!entry.IsMap()) {
        error = "proxy " + std::to_string(index) + ": expected a map";
        return false;
    }
    for (const char* key : TEXT_FIELDS) {
        const YAML::Node value = entry[key];
        if (!value || value.IsNull() || value.IsScalar()) continue;
        error = "proxy " + std::to_string(index) + ": '" + key + "' expected type 'string', got unconvertible type '" +
                (value.IsMap() ? "map[string]interface {}" : "[]interface {}") + "'";
        return false;
    }
    return true;
}

}  // namespace

bool load_config(const std::string& path, Config& config, std::string& error) {
    try {
        YAML::Node root = YAML::LoadFile(path);
        config.mixed_port = root["mixed-port"].as<std::uint16_t>();
        auto controller = root["external-controller"].as<std::string>();
        auto colon = controller.rfind(':');
        if (colon == std::string::npos || controller.substr(0, colon) != "127.0.0.1") {
            error = "external-controller must be 127.0.0.1:port";
            return false;
        }
        config.controller_port = static_cast<std::uint16_t>(std::stoul(controller.substr(colon + 1)));
        config.secret = read_or<std::string>(root, "secret", "");
        config.open_mixed_port = !read_or(root, "standin-no-mixed-port", false);
        config.noise_kib = read_or(root, "standin-noise-kib", 0);
        config.hang_controller = read_or(root, "standin-hang-controller", false);

        std::size_t index = 0;
        for (const auto& entry : root["proxies"]) {
            if (!check_text_fields(entry, index++, error)) return false;
            Node node;
            node.name = entry["name"].as<std::string>();
            node.delay_ms = read_or(entry, "standin-delay-ms", node.delay_ms);
            node.fail = read_or(entry, "standin-fail", false);
            node.timeout = read_or(entry, "standin-timeout", false);
            node.refuse_proxy = read_or(entry, "standin-refuse-proxy", false);
            node.forward = read_or(entry, "standin-forward", false);
            node.hang = read_or(entry, "standin-hang", false);
            node.server = read_or<std::string>(entry, "server", "");
            node.port = read_or(entry, "port", 0);
            if (read_or(entry, "standin-hang-controller", false)) config.hang_controller = true;
            if (read_or(entry, "standin-no-mixed-port", false)) config.open_mixed_port = false;
            config.noise_kib = std::max(config.noise_kib, read_or(entry, "standin-noise-kib", 0));
            config.nodes.push_back(node);
        }

        const YAML::Node group = root["proxy-groups"][0];
        config.group.name = group["name"].as<std::string>();
        config.group.type = group["type"].as<std::string>();
        for (const auto& member : group["proxies"]) config.group.members.push_back(member.as<std::string>());
        config.default_node = read_or<std::string>(group, "default", "");
        if (config.default_node.empty() && !config.group.members.empty()) config.default_node = config.group.members[0];
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
}

State::State(Config config) : config_(std::move(config)), selected_(config_.default_node) {}

const Node* State::node(const std::string& name) const {
    for (const Node& node : config_.nodes)
        if (node.name == name) return &node;
    return nullptr;
}

std::string State::selected() const {
    std::lock_guard lock(mutex_);
    return selected_;
}

void State::select(const std::string& name) {
    std::lock_guard lock(mutex_);
    selected_ = name;
    selections_.push_back(name);
}

void State::delay_test_started(const std::string& name, const std::string& url, int timeout_ms) {
    std::lock_guard lock(mutex_);
    delay_tests_.push_back({{"name", name}, {"url", url}, {"timeout", timeout_ms}});
    most_running_delay_tests_ = std::max(most_running_delay_tests_, ++running_delay_tests_);
}

void State::delay_test_finished() {
    std::lock_guard lock(mutex_);
    --running_delay_tests_;
}

void State::proxied(const std::string& target) {
    std::lock_guard lock(mutex_);
    proxied_targets_.push_back(target);
}

nlohmann::json State::log() const {
    std::lock_guard lock(mutex_);
    return {{"delayTests", delay_tests_},
            {"mostConcurrentDelayTests", most_running_delay_tests_},
            {"selections", selections_},
            {"selected", selected_},
            {"proxiedTargets", proxied_targets_}};
}

}  // namespace standin
