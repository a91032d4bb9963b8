#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/flat_yaml.h"
#include "config/ai_sites.h"

namespace pellora {

// The saved main-window state; sizes and positions are physical pixels of the virtual screen.
struct WindowState {
    double width = 430.0;
    double height = 800.0;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> monitor_name;
    std::string edge = "right";  // side of the last edge docking; any text read is kept
    bool edge_hidden = false;
    bool pinned = false;
};

// One node of the stored subscription.
struct ProxyNode {
    std::string name;
    std::string node_type;
    std::string server;
    // The entry's `port`; for a port-hopping entry without one, the first port of its range (which `raw` holds).
    std::uint16_t port = 0;
    // The node's whole subscription entry, in the subscription's key order, written back unchanged into the
    // proxy core's configuration. Held flat: thousands of nodes are stored, read and written at once.
    FlatValue raw;
};

// One site selection; `at` is the time text the web UI sent, kept unchecked.
struct UsageEvent {
    AiSiteId site_id = AiSiteId::Deepseek;
    std::string at;
};

// The last local route of the proxy core that was seen running and available.
struct PersistedMihomoRoute {
    std::uint16_t proxy_port = 0;
    std::uint16_t controller_port = 0;
    std::string secret;
};

// Every persisted setting: the whole of config.json. The member defaults are the fresh configuration.
struct AppConfig {
    bool first_run_completed = false;
    std::optional<std::string> subscription_url;
    std::optional<std::string> proxy_updated_at;
    std::optional<std::string> bootstrap_url;
    std::vector<ProxyNode> nodes;
    std::optional<std::string> current_node;
    std::optional<PersistedMihomoRoute> mihomo_route;
    WindowState window;
    AiSiteId current_site = AiSiteId::Deepseek;
    std::vector<AiSiteId> ai_order = default_ai_order();
    std::vector<UsageEvent> usage_events;
    std::optional<std::string> shortcut;
    double opacity = 0.86;
    bool autostart = true;
    bool dark_mode = false;
};

// Whether reading config.json keeps the stored nodes, or only checks them: a change that puts new nodes in their
// place then never holds thousands of old ones beside the new.
enum class StoredNodes { Kept, CheckedOnly };

// The settings used for a missing, unreadable or unparsable config.json.
AppConfig default_config();

// Whether two node lists hold equal nodes position by position; `raw` mappings compare regardless of key order,
// and an integer never equals a float.
bool nodes_equal(const std::vector<ProxyNode>& left, const std::vector<ProxyNode>& right);

}  // namespace pellora
