#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/settings_changes.h"
#include "config/settings_file.h"
#include "platform/result.h"

// The one way to change a setting: take the process-wide settings lock, load config.json, apply one change,
// save atomically, release. Everything runs on the caller's thread and blocks it; safe from any thread.
// Readers use config_path() and load_config() (settings_file.h) without the lock.
namespace pellora {

// A change alters the loaded record, or fails with a text and nothing is saved. It must not call update_config.
using ConfigChange = std::function<Status(AppConfig&)>;

// Returns the record exactly as saved, or the error of the change, of the path or of the save.
// With `CheckedOnly`, the change sees `nodes` empty and is to put a new list in their place; when it leaves the
// list empty, the stored nodes are read and saved again as they were.
Result<AppConfig> update_config(const ConfigChange& change, StoredNodes stored_nodes = StoredNodes::Kept);
Result<AppConfig> update_config_at(const std::filesystem::path& path, const ConfigChange& change,
                                   StoredNodes stored_nodes = StoredNodes::Kept);

// The saved record together with the change's own value.
template <class T>
struct ConfigUpdate {
    AppConfig config;
    T value;
};

template <class T>
Result<ConfigUpdate<T>> update_config_returning(const std::function<Result<T>(AppConfig&)>& change,
                                                StoredNodes stored_nodes = StoredNodes::Kept) {
    std::optional<T> value;
    auto saved = update_config(
        [&](AppConfig& config) -> Status {
            auto result = change(config);
            if (!result) return std::move(result).take_error();
            value = std::move(result).value();
            return {};
        },
        stored_nodes);
    if (!saved) return std::move(saved).take_error();
    return ConfigUpdate<T>{std::move(saved).value(), std::move(*value)};
}

// The main window's outer position and size in physical pixels, and the monitor that holds it.
struct WindowPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> monitor_name;
};

enum class DockEdge { Left, Right };

Result<AppConfig> store_window_pinned(bool pinned);
// Position, size, monitor and pinned; the docking edge and hidden flag stay as loaded.
Result<AppConfig> store_window_snapshot(const WindowPlacement& placement, bool pinned);
// Position, size, monitor, edge ("left"/"right") and hidden flag; pinned stays as loaded.
Result<AppConfig> store_docked_window(const WindowPlacement& placement, DockEdge edge, bool edge_hidden);

// `currentNode` := the node the user picked, or the fastest one of a speed test.
Result<AppConfig> store_current_node(std::string node_name);
// `currentNode` := `current_node` (none clears it); `mihomoRoute` := `route` only when the final proxy status
// was both running and available, otherwise it keeps its loaded value (never cleared here).
Result<AppConfig> store_proxy_route(std::optional<std::string> current_node, PersistedMihomoRoute route,
                                    bool running, bool proxy_available);

struct StoredSubscription {
    AppConfig config;
    std::string chosen_node;
};
// apply_subscription with the fetched address, its update marker and nodes.
Result<StoredSubscription> store_subscription(std::string subscription_url,
                                              std::optional<std::string> proxy_updated_at,
                                              std::vector<ProxyNode> nodes);

struct StoredDefaultSubscription {
    AppConfig config;
    std::optional<std::string> chosen_node;  // none: a saved address of the user's own kept the settings as loaded
};
Result<StoredDefaultSubscription> store_default_subscription(std::string default_subscription_url,
                                                             std::optional<std::string> proxy_updated_at,
                                                             std::vector<ProxyNode> nodes);

struct StoredManagedSubscription {
    AppConfig config;
    std::vector<ProxyNode> previous_nodes;            // as loaded before this change
    std::optional<std::string> previous_current_node;  // as loaded before this change
    std::string chosen_node;
};

Result<AppConfig> store_usage_event(AiSiteId site_id, std::string at);
Result<AppConfig> store_autostart(bool enabled);
Result<AppConfig> store_shortcut(std::string shortcut);
Result<AppConfig> clear_stored_shortcut();
Result<AppConfig> store_first_run_complete();
Result<AppConfig> store_ui_preferences(AiSiteId current_site, std::vector<AiSiteId> ai_order, double opacity,
                                       bool dark_mode);

}  // namespace pellora
