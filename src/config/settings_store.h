#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/settings_changes.h"
#include "config/settings_file.h"
#include "platform/result.h"

// config.json's one owner: where the file lies, resolved once, and the lock that orders every change of it. A
// change takes the store's lock, loads the file, applies one change, saves atomically and releases. Everything runs
// on the caller's thread and blocks it; safe from any thread. Loads take no lock.
namespace pellora {

// A change alters the loaded record, or fails with a text and nothing is saved. It must not change the store.
using ConfigChange = std::function<Status(AppConfig&)>;

// The saved record together with the change's own value.
template <class T>
struct ConfigUpdate {
    AppConfig config;
    T value;
};

class SettingsStore {
public:
    // The store of the file at `path`. An error stands for a user without a safe place for the file: loads give
    // the defaults and every change fails with that error.
    explicit SettingsStore(Result<std::filesystem::path> path) : path_(std::move(path)) {}
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const Result<std::filesystem::path>& path() const { return path_; }

    // Where the store tells what it set aside (a file whose settings could not all be read). Set once, before
    // the store is used from other threads; without one, nothing is told.
    using NoticeSink = std::function<void(const std::string&)>;
    void set_notice_sink(NoticeSink sink) { notice_sink_ = std::move(sink); }

    // At start: a config.json whose settings could not all be read is set aside as config.json.bad and what
    // could be read is saved in its place; the sink is told what was set aside and where. A file that cannot
    // be opened for reading, or a folder in its place, is left as it is and only told. Blocks for the disk.
    void settle_unusable_file();

    // The settings in the file, as load_config(path) reads them.
    AppConfig load() const;

    // Returns the record exactly as saved, or the error of the change, of the path or of the save.
    // With `CheckedOnly`, the change sees `nodes` empty and is to put a new list in their place; when it leaves
    // the list empty, the stored nodes are read and saved again as they were.
    Result<AppConfig> update(const ConfigChange& change, StoredNodes stored_nodes = StoredNodes::Kept);

    template <class T>
    Result<ConfigUpdate<T>> update_returning(const std::function<Result<T>(AppConfig&)>& change,
                                             StoredNodes stored_nodes = StoredNodes::Kept) {
        std::optional<T> value;
        auto saved = update(
            [&](AppConfig& config) -> Status {
                auto result = change(config);
                RETURN_IF_ERROR(result);
                value = std::move(result).value();
                return {};
            },
            stored_nodes);
        RETURN_IF_ERROR(saved);
        return ConfigUpdate<T>{std::move(saved).value(), std::move(*value)};
    }

private:
    const Result<std::filesystem::path> path_;
    NoticeSink notice_sink_;
    // Guards the file, not memory: held across the load, the change and the save.
    std::mutex lock_;
};

// The main window's outer position and size in physical pixels, and the monitor that holds it.
struct WindowPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> monitor_name;
};

enum class DockEdge { Left, Right };

// Each of the changes below is one update of `settings`.
Result<AppConfig> store_window_pinned(SettingsStore& settings, bool pinned);
// Position, size, monitor and pinned; the docking edge and hidden flag stay as loaded.
Result<AppConfig> store_window_snapshot(SettingsStore& settings, const WindowPlacement& placement, bool pinned);
// Size and pinned; the position and monitor stay as loaded.
Result<AppConfig> store_window_size(SettingsStore& settings, std::uint32_t width, std::uint32_t height, bool pinned);
// Position, size, monitor, edge ("left"/"right") and hidden flag; pinned stays as loaded.
Result<AppConfig> store_docked_window(SettingsStore& settings, const WindowPlacement& placement, DockEdge edge,
                                      bool edge_hidden);

// `currentNode` := the node the user picked, or the fastest one of a speed test.
Result<AppConfig> store_current_node(SettingsStore& settings, std::string node_name);
// `currentNode` := `current_node` (none clears it); `mihomoRoute` := `route` only when the final proxy status
// was both running and available, otherwise it keeps its loaded value (never cleared here).
Result<AppConfig> store_proxy_route(SettingsStore& settings, std::optional<std::string> current_node,
                                    PersistedMihomoRoute route, bool running, bool proxy_available);

struct StoredSubscription {
    AppConfig config;
    std::string chosen_node;
};
// apply_subscription with the fetched address, its update marker and nodes.
Result<StoredSubscription> store_subscription(SettingsStore& settings, std::string subscription_url,
                                              std::optional<std::string> proxy_updated_at,
                                              std::vector<ProxyNode> nodes);

struct StoredDefaultSubscription {
    AppConfig config;
    std::optional<std::string> chosen_node;  // none: a saved address of the user's own kept the settings as loaded
};
Result<StoredDefaultSubscription> store_default_subscription(SettingsStore& settings,
                                                             std::string default_subscription_url,
                                                             std::optional<std::string> proxy_updated_at,
                                                             std::vector<ProxyNode> nodes);

struct StoredManagedSubscription {
    AppConfig config;
    std::vector<ProxyNode> previous_nodes;            // as loaded before this change
    std::optional<std::string> previous_current_node;  // as loaded before this change
    std::string chosen_node;
};

Result<AppConfig> store_usage_event(SettingsStore& settings, AiSiteId site_id, std::string at);
Result<AppConfig> store_autostart(SettingsStore& settings, bool enabled);
Result<AppConfig> store_shortcut(SettingsStore& settings, std::string shortcut);
Result<AppConfig> clear_stored_shortcut(SettingsStore& settings);
Result<AppConfig> store_first_run_complete(SettingsStore& settings);
Result<AppConfig> store_ui_preferences(SettingsStore& settings, AiSiteId current_site, std::vector<AiSiteId> ai_order,
                                       double opacity, bool dark_mode);

}  // namespace pellora
