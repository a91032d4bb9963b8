/*
 * Serialises every change of config.json through one lock. update loads the file with its report,
 * runs the caller's change on the loaded record, sets aside an unreadable file, saves, and hands
 * back the saved record. settle_unusable_file does the same setting aside once, without any
 * change, and tells the notice sink. Each store_* helper is one update whose lambda overwrites a
 * few fields, so every field it leaves alone keeps its loaded value. load reads without taking the
 * lock.
 */
#include "config/settings_store.h"

#include <exception>
#include <mutex>

#include "platform/file_reading.h"

namespace pellora {
namespace {

// Overwrites all five placement fields, widening the integer pixels to the record's doubles; the
// docking edge, hidden flag and pinned flag are left to the caller.
void apply_placement(WindowState& window, const WindowPlacement& placement) {
    window.x = static_cast<double>(placement.x);
    window.y = static_cast<double>(placement.y);
    window.width = static_cast<double>(placement.width);
    window.height = static_cast<double>(placement.height);
    window.monitor_name = placement.monitor_name;
}

}  // namespace

// With no path no file is read, so the defaults get repair_ai_order here.
AppConfig SettingsStore::load() const {
    if (!path_) {
        AppConfig config = default_config();
        repair_ai_order(config.ai_order);
        return config;
    }
    return load_config(path_.value());
}

Result<AppConfig> SettingsStore::update(const ConfigChange& change, StoredNodes stored_nodes) {
    // The path's Result is copied only to take its error out, so every change fails with the very
    // error the store was built with.
    if (!path_) return Result<std::filesystem::path>(path_).take_error();
    const std::filesystem::path& path = path_.value();
    // Held from the load to the save: two updates can't interleave, so neither overwrites the
    // other's change with a stale load.
    std::lock_guard guard(lock_);
    try {
        // With CheckedOnly the loaded record's nodes come back empty, so the change can put a new
        // list in their place.
        LoadedConfig loaded = load_config_reporting(path, stored_nodes);
        RETURN_IF_ERROR(change(loaded.config));
        if (stored_nodes == StoredNodes::CheckedOnly && loaded.config.nodes.empty()) {
            // The change kept the stored nodes after all; the file is unchanged under the lock.
            loaded.config.nodes = load_config_reporting(path).config.nodes;
        }
        // The unreadable file is moved aside before the save overwrites it; if that fails, the
        // error returns here and nothing is saved.
        if (loaded.unusable_file_present) {
            RETURN_IF_ERROR(keep_unusable_config(path));
        }
        // The save's status is held rather than returned at once, so the notice below can still
        // report a failed save before the error goes back.
        Status saved = save_config(path, loaded.config);
        // Set aside by this change: the user learns it here, as from the check at start.
        if (loaded.unusable_file_present && loaded.read_state != FileReadState::Failed && notice_sink_) {
            // Keeping already succeeded to get here, so an empty Status stands for it; no notice
            // is sent when unusable_config_notice gives none.
            if (auto notice = unusable_config_notice(path, loaded, Status{}, saved)) notice_sink_(*notice);
        }
        RETURN_IF_ERROR(saved);
        // The record handed back is the one passed to save_config.
        return std::move(loaded.config);
    } catch (const std::exception& failure) {
        // A library failure inside one cycle ends only that cycle; the guard releases the lock.
        return Error{failure.what()};
    }
}

// Meant for start-up: loads without CheckedOnly and, for a readable file, returns without writing
// or telling anything.
void SettingsStore::settle_unusable_file() {
    if (!path_) return;
    const std::filesystem::path& path = path_.value();
    std::lock_guard guard(lock_);
    try {
        LoadedConfig loaded = load_config_reporting(path);
        if (!loaded.unusable_file_present) return;
        Status kept;
        Status saved;
        const bool folder = is_folder_itself(path);
        // A file that failed to read, or a folder at the path, is neither moved nor overwritten;
        // kept and saved stay at their default Status and the notice is still built.
        if (loaded.read_state != FileReadState::Failed && !folder) {
            kept = keep_unusable_config(path);
            // Saves only once the file was set aside, so a failed move never overwrites the only
            // copy.
            if (kept) saved = save_config(path, loaded.config);
        }
        auto notice = unusable_config_notice(path, loaded, kept, saved);
        if (notice && notice_sink_) notice_sink_(*notice);
    } catch (const std::exception&) {
        // Nothing was said; the next change meets the same file and sets it aside itself.
    }
}

// Capturing by reference holds because update runs the change before it returns.
Result<AppConfig> store_window_pinned(SettingsStore& settings, bool pinned) {
    return settings.update([&](AppConfig& config) -> Status {
        config.window.pinned = pinned;
        return {};
    });
}

Result<AppConfig> store_window_snapshot(SettingsStore& settings, const WindowPlacement& placement, bool pinned) {
    return settings.update([&](AppConfig& config) -> Status {
        apply_placement(config.window, placement);
        config.window.pinned = pinned;
        return {};
    });
}

Result<AppConfig> store_window_size(SettingsStore& settings, std::uint32_t width, std::uint32_t height, bool pinned) {
    return settings.update([&](AppConfig& config) -> Status {
        config.window.width = static_cast<double>(width);
        config.window.height = static_cast<double>(height);
        config.window.pinned = pinned;
        return {};
    });
}

Result<AppConfig> store_docked_window(SettingsStore& settings, const WindowPlacement& placement, DockEdge edge,
                                      bool edge_hidden) {
    return settings.update([&](AppConfig& config) -> Status {
        apply_placement(config.window, placement);
        // Any edge other than Left is written as "right".
        config.window.edge = edge == DockEdge::Left ? "left" : "right";
        config.window.edge_hidden = edge_hidden;
        return {};
    });
}

Result<AppConfig> store_current_node(SettingsStore& settings, std::string node_name) {
    return settings.update([&](AppConfig& config) -> Status {
        config.current_node = node_name;
        return {};
    });
}

Result<AppConfig> store_proxy_route(SettingsStore& settings, std::optional<std::string> current_node,
                                    PersistedMihomoRoute route, bool running, bool proxy_available) {
    return settings.update([&](AppConfig& config) -> Status {
        config.current_node = current_node;
        // Example: running but proxy unavailable → mihomo_route keeps its loaded value, while
        // current_node is overwritten in every case.
        if (running && proxy_available) config.mihomo_route = route;
        return {};
    });
}

Result<StoredSubscription> store_subscription(SettingsStore& settings, std::string subscription_url,
                                              std::optional<std::string> proxy_updated_at,
                                              std::vector<ProxyNode> nodes) {
    // The stored nodes are only checked: the new ones take their place.
    auto stored = settings.update_returning<std::string>(
        [&](AppConfig& config) {
            // A change may run once only, so the arguments can be handed over.
            return apply_subscription(config, subscription_url, std::move(proxy_updated_at), std::move(nodes));
        },
        StoredNodes::CheckedOnly);
    RETURN_IF_ERROR(stored);
    // Both parts are moved out of the update's result once its error was ruled out.
    return StoredSubscription{std::move(stored.value().config), std::move(stored.value().value)};
}

Result<StoredDefaultSubscription> store_default_subscription(SettingsStore& settings,
                                                             std::string default_subscription_url,
                                                             std::optional<std::string> proxy_updated_at,
                                                             std::vector<ProxyNode> nodes) {
    auto stored = settings.update_returning<std::optional<std::string>>(
        [&](AppConfig& config) -> Result<std::optional<std::string>> {
            if (config.subscription_url) {
                std::string_view saved = trim_white_space(*config.subscription_url);
                if (!saved.empty() && saved != default_subscription_url) return std::optional<std::string>();
            }
            auto chosen =
                apply_subscription(config, default_subscription_url, std::move(proxy_updated_at), std::move(nodes));
            RETURN_IF_ERROR(chosen);
            return std::optional<std::string>(std::move(chosen).value());
        },
        StoredNodes::CheckedOnly);
    RETURN_IF_ERROR(stored);
    return StoredDefaultSubscription{std::move(stored.value().config), std::move(stored.value().value)};
}

Result<AppConfig> store_usage_event(SettingsStore& settings, AiSiteId site_id, std::string at) {
    return settings.update([&](AppConfig& config) -> Status {
        // Appended as given: no limit and no check against earlier events here.
        config.usage_events.push_back(UsageEvent{site_id, at});
        return {};
    });
}

Result<AppConfig> store_autostart(SettingsStore& settings, bool enabled) {
    return settings.update([&](AppConfig& config) -> Status {
        config.autostart = enabled;
        return {};
    });
}

Result<AppConfig> store_shortcut(SettingsStore& settings, std::string shortcut) {
    return settings.update([&](AppConfig& config) -> Status {
        // Same setter as clearing, which passes none.
        set_shortcut(config, shortcut);
        return {};
    });
}

Result<AppConfig> clear_stored_shortcut(SettingsStore& settings) {
    return settings.update([](AppConfig& config) -> Status {
        set_shortcut(config, std::nullopt);
        return {};
    });
}

Result<AppConfig> store_first_run_complete(SettingsStore& settings) {
    return settings.update([](AppConfig& config) -> Status {
        config.first_run_completed = true;
        return {};
    });
}

Result<AppConfig> store_ui_preferences(SettingsStore& settings, AiSiteId current_site, std::vector<AiSiteId> ai_order,
                                       double opacity, bool dark_mode) {
    return settings.update([&](AppConfig& config) -> Status {
        // The change's status is the validation's, so invalid preferences fail the update and
        // nothing is saved.
        return validate_ui_preferences(config, current_site, ai_order, opacity, dark_mode);
    });
}

}  // namespace pellora
