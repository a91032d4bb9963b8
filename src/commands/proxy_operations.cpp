/*
 * Carries out the proxy changes that the proxy commands ask for. Each operation takes a ticket,
 * does its slow network work with no lock held, and then takes the operation lock with that
 * ticket. When the lock is refused, it answers the manager's current status having saved nothing.
 * Under the lock, settings are changed through the settings helpers, the core is started or
 * switched through its controller, and final_store records the route. select_node and retry_mihomo
 * validate once before taking a ticket and again after locking, against freshly loaded settings.
 */
#include "commands/proxy_operations.h"

#include "commands/proxy_selection.h"
#include "commands/subscriptions.h"
#include "config/settings_changes.h"
#include "config/settings_file.h"
#include "config/settings_store.h"
#include "mihomo/controller.h"
#include "mihomo/operation_lock.h"

namespace pellora::proxy {
namespace {

// The nodes of one subscription document, together with the optional updated-at value read from
// the same text.
struct FetchedSubscription {
    std::optional<std::string> updated_at;
    std::vector<ProxyNode> nodes;
};

// Downloads through `proxy` when it is set (the running core's address) and directly otherwise. It
// parses the nodes and reads updated-at from the raw text. A fetch or parse error is returned as
// it is.
Result<FetchedSubscription> fetch_subscription(const std::string& url, const std::optional<std::string>& proxy) {
    auto text = fetch_remote_config(url, SUBSCRIPTION_LABEL, proxy);
    if (!text) return std::move(text).take_error();
    auto nodes = parse_subscription(text.value());
    if (!nodes) return std::move(nodes).take_error();
    return FetchedSubscription{read_proxy_updated_at(text.value()), std::move(nodes).value()};
}

// `currentNode` always; `mihomoRoute` only when the final status is running and available.
Result<ProxyStatus> final_store(const std::optional<std::string>& current_node, const MihomoLaunchPlan& plan,
                                const ProxyStatus& status) {
    // The route is handed over with both status flags, so store_proxy_route can decide whether to
    // keep it. A failed save turns the whole call into that error, even though the core may
    // already be running.
    auto stored = store_proxy_route(current_node, PersistedMihomoRoute{plan.proxy_port, plan.controller_port, plan.secret},
                                    status.running, status.proxy_available);
    if (!stored) return std::move(stored).take_error();
    return status;
}

// Steps shared by the refreshes once the new subscription is saved: a new start on the chosen node.
Result<ProxyStatus> start_on_saved(MihomoManager& manager, AppConfig saved, const std::string& chosen,
                                   std::optional<MihomoRoute> route) {
    // The refreshes by URL and the default refresh pass no route here, while the managed refresh
    // passes the live one.
    auto plan = prepare_route(saved, chosen, std::move(route));
    if (!plan) return std::move(plan).take_error();
    // auto_select_reachable_node may rewrite saved.current_node to the node it switched to. That
    // is why `saved` is taken by value, and why its current_node, not `chosen`, is what
    // final_store records.
    ProxyStatus status = auto_select_reachable_node(manager, saved, plan.value());
    return final_store(saved.current_node, plan.value(), status);
}

// A remembered route counts only while the core's process is alive; a dead core yields nullopt.
std::optional<MihomoRoute> running_route(const MihomoManager& manager) {
    return route_if_running(manager.current_route(), manager);
}

// Exact, case-sensitive match on node name; an empty node list yields false.
bool has_node(const AppConfig& config, const std::string& name) {
    for (const ProxyNode& node : config.nodes)
        if (node.name == name) return true;
    return false;
}

// The managed refresh's settings change. Addresses from the remote documents are remembered only when they are
// https; the nodes are stored either way.
Result<StoredManagedSubscription> store_managed(const ManagedBootstrapConfig& boot,
                                                std::optional<std::string> updated_at, std::vector<ProxyNode> nodes) {
    // Captured inside the update callback, so they hold the values this edit started from. The
    // managed refresh compares against them to decide whether a restart is needed.
    std::vector<ProxyNode> previous_nodes;
    std::optional<std::string> previous_current_node;
    auto stored = update_config_returning<std::string>([&](AppConfig& config) -> Result<std::string> {
        previous_nodes = config.nodes;
        previous_current_node = config.current_node;
        // Both addresses are saved first so that each can be restored separately: the bootstrap
        // one on a failed apply, the subscription one when it is not https.
        const std::optional<std::string> kept_subscription = config.subscription_url;
        const std::optional<std::string> kept_bootstrap = config.bootstrap_url;
        // The bootstrap address is changed before apply_subscription runs, so a failure below must
        // undo it.
        if (boot.next_bootstrap_url && is_https_address(*boot.next_bootstrap_url))
            config.bootstrap_url = boot.next_bootstrap_url;
        auto chosen = apply_subscription(config, boot.subscription_url, std::move(updated_at), std::move(nodes));
        if (!chosen) {
            // Undo only the bootstrap change and return the apply error from the callback.
            config.bootstrap_url = kept_bootstrap;
            return chosen;
        }
        // apply_subscription receives the address either way. When it is not https, the previous
        // subscription address is put back while the new nodes stay.
        if (!is_https_address(boot.subscription_url)) config.subscription_url = kept_subscription;
        return chosen;
    });
    if (!stored) return std::move(stored).take_error();
    // Pairs the saved config and the chosen node from the update with the values from before the
    // edit.
    return StoredManagedSubscription{std::move(stored.value().config), std::move(previous_nodes),
                                     std::move(previous_current_node), std::move(stored.value().value)};
}

}  // namespace

Result<ProxyStatus> refresh_subscription(MihomoManager& manager, const std::string& url) {
    // Taken on entry, before the download, so ticket order follows the order in which requests
    // arrive.
    const ProxyTicket ticket = take_proxy_ticket();
    // Leading and trailing whitespace is dropped, so input made only of spaces is refused before
    // any network access.
    const std::string address(trim_white_space(url));
    if (address.empty()) return Error{"请输入 Clash/Mihomo 订阅链接"};
    auto fetched = fetch_subscription(address, running_proxy_url(manager));
    if (!fetched) return std::move(fetched).take_error();

    auto guard = lock_mihomo_operations(ticket);
    // Overtaken by a newer request: answer the current status. Nothing has been saved yet at this
    // point.
    if (!guard) return manager.status_snapshot();
    auto stored = store_subscription(address, std::move(fetched.value().updated_at), std::move(fetched.value().nodes));
    if (!stored) return std::move(stored).take_error();
    // A refresh by URL always starts again on the chosen node, with no route to reuse.
    return start_on_saved(manager, std::move(stored.value().config), stored.value().chosen_node, std::nullopt);
}

Result<ProxyStatus> refresh_default_subscription(MihomoManager& manager) {
    const ProxyTicket ticket = take_proxy_ticket();
    const std::string address = default_subscription_url();
    auto fetched = fetch_subscription(address, running_proxy_url(manager));
    if (!fetched) return std::move(fetched).take_error();

    auto guard = lock_mihomo_operations(ticket);
    if (!guard) return manager.status_snapshot();
    auto stored =
        store_default_subscription(address, std::move(fetched.value().updated_at), std::move(fetched.value().nodes));
    if (!stored) return std::move(stored).take_error();
    // When the default subscription names no node to choose, nothing is restarted and the current
    // status is answered.
    if (!stored.value().chosen_node) return manager.status_snapshot();
    return start_on_saved(manager, std::move(stored.value().config), *stored.value().chosen_node, std::nullopt);
}

Result<ProxyStatus> refresh_managed_subscription(MihomoManager& manager) {
    const ProxyTicket ticket = take_proxy_ticket();
    const AppConfig settings = load_config();
    std::string bootstrap_address = default_bootstrap_url();
    // The saved bootstrap address is used only when it is not blank, and then it is trimmed. For
    // example, "  " falls back to the default, and " a " becomes "a".
    if (settings.bootstrap_url && !trim_white_space(*settings.bootstrap_url).empty())
        bootstrap_address = std::string(trim_white_space(*settings.bootstrap_url));
    // One proxy value serves both downloads and is read before either, so both go through the same
    // core.
    const std::optional<std::string> proxy = running_proxy_url(manager);

    auto bootstrap_text = fetch_remote_config(bootstrap_address, BOOTSTRAP_LABEL, proxy);
    if (!bootstrap_text) return std::move(bootstrap_text).take_error();
    // The bootstrap document supplies the subscription address, plus an optional next bootstrap
    // address that store_managed may remember.
    auto boot = parse_bootstrap_config(bootstrap_text.value());
    if (!boot) return std::move(boot).take_error();
    auto fetched = fetch_subscription(boot.value().subscription_url, proxy);
    if (!fetched) return std::move(fetched).take_error();

    auto guard = lock_mihomo_operations(ticket);
    if (!guard) return manager.status_snapshot();
    auto stored = store_managed(boot.value(), std::move(fetched.value().updated_at), std::move(fetched.value().nodes));
    if (!stored) return std::move(stored).take_error();
    const StoredManagedSubscription& saved = stored.value();

    ProxyStatus snapshot = manager.status_snapshot();
    // A restart is skipped only when all of these hold: the core is running and available, the
    // node list is unchanged (the size test is a cheap first check before nodes_equal), and the
    // chosen node equals both the pre-edit one and the one the core reports.
    const bool unchanged = snapshot.running && snapshot.proxy_available &&
                           saved.previous_nodes.size() == saved.config.nodes.size() &&
                           nodes_equal(saved.previous_nodes, saved.config.nodes) &&
                           saved.previous_current_node == saved.chosen_node &&
                           snapshot.current_node == saved.chosen_node;
    if (unchanged) return snapshot;
    // Unlike the other refreshes, this one passes the live route to be reused.
    return start_on_saved(manager, saved.config, saved.chosen_node, running_route(manager));
}

Result<ProxyStatus> select_node(MihomoManager& manager, const std::string& node_name) {
    const std::string name(trim_white_space(node_name));
    // Trimmed first, so a name of only spaces is refused.
    if (name.empty()) return Error{"节点名称不能为空"};
    {
        const AppConfig settings = load_config();
        if (!has_node(settings, name)) return Error{"节点不存在"};
        auto plan = prepare_route(settings, name, running_route(manager));
        if (!plan) return std::move(plan).take_error();
    }
    const ProxyTicket ticket = take_proxy_ticket();
    auto guard = lock_mihomo_operations(ticket);
    if (!guard) return manager.status_snapshot();

    // Another change may have run while this one waited: plan from what is saved and running now.
    AppConfig working = load_config();
    if (!has_node(working, name)) return Error{"节点不存在"};
    const std::optional<MihomoRoute> route = running_route(manager);
    auto plan = prepare_route(working, name, route);
    if (!plan) return std::move(plan).take_error();

    ProxyStatus status;
    bool switched = false;
    // With a live core, try switching through its controller first. On success, the route and the
    // written config follow the new node, and the node is verified without a restart.
    if (route) {
        auto client = controller_http_client();
        if (client && select_proxy_node(client.value(), route->controller_port, route->secret, name)) {
            working.current_node = name;
            manager.set_route(plan.value());
            if (Status written = manager.write_and_remember_config(plan.value().config); !written)
                return std::move(written).take_error();
            manager.set_current_node(name);
            status = verify_current_node(manager, plan.value(), client.value());
            switched = true;
        }
    }
    // There is no live core, or the controller client or switch failed. In that case the node is
    // saved and the core is started on the plan.
    if (!switched) {
        working.current_node = name;
        if (auto stored = store_selected_node(name); !stored) return std::move(stored).take_error();
        status = start_and_verify(manager, plan.value());
    }
    return final_store(name, plan.value(), status);
}

Result<ProxyStatus> retry_mihomo(MihomoManager& manager) {
    // Picks the saved current node, else the first node, else none. For example, with no current
    // node and nodes [A, B], the retry uses A.
    auto node_of = [](const AppConfig& config) -> std::optional<std::string> {
        if (config.current_node) return config.current_node;
        if (!config.nodes.empty()) return config.nodes.front().name;
        return std::nullopt;
    };
    {
        const AppConfig settings = load_config();
        auto node = node_of(settings);
        if (!node) return Error{"没有可重试的代理配置"};
        // Uses current_route as the manager holds it, not route_if_running, so a remembered route
        // is passed on even when the process has exited.
        auto plan = prepare_route(settings, *node, manager.current_route());
        if (!plan) return std::move(plan).take_error();
    }
    const ProxyTicket ticket = take_proxy_ticket();
    auto guard = lock_mihomo_operations(ticket);
    if (!guard) return manager.status_snapshot();

    AppConfig working = load_config();
    auto node = node_of(working);
    if (!node) return Error{"没有可重试的代理配置"};
    auto plan = prepare_route(working, *node, manager.current_route());
    if (!plan) return std::move(plan).take_error();
    // working.current_node may be replaced by a reachable node here, and final_store records that
    // node.
    ProxyStatus status = auto_select_reachable_node(manager, working, plan.value());
    return final_store(working.current_node, plan.value(), status);
}

Result<ProxyStatus> test_nodes_and_select_fastest(MihomoManager& manager) {
    std::optional<MihomoRoute> route = running_route(manager);
    // Measuring needs the running core's controller, so this is checked before any settings are
    // read or a ticket is taken.
    if (!route) return Error{"Mihomo 未运行，无法测速"};
    const AppConfig settings = load_config();
    if (settings.nodes.empty()) return Error{"没有可测速的节点"};
    // The ticket is taken after the cheap checks but before the delay tests, which run with no
    // lock held.
    const ProxyTicket ticket = take_proxy_ticket();

    auto client = controller_http_client();
    if (!client) return std::move(client).take_error();
    std::optional<std::string> best =
        test_all_nodes(client.value(), *route, settings, connectivity_test_url(settings));
    if (!best) return Error{"没有可用节点"};

    auto guard = lock_mihomo_operations(ticket);
    if (!guard) return manager.status_snapshot();

    // Another change may have run while the nodes were measured: act only on the core and nodes of now.
    route = running_route(manager);
    if (!route) return Error{"Mihomo 未运行，无法测速"};
    AppConfig working = load_config();
    if (!has_node(working, *best)) return Error{"节点不存在"};

    // The order is: switch the live core, save the node, then rebuild and write the config. A
    // failed switch therefore returns before anything is saved.
    if (Status selected = select_proxy_node(client.value(), route->controller_port, route->secret, *best); !selected)
        return std::move(selected).take_error();
    working.current_node = *best;
    if (auto stored = store_fastest_node(*best); !stored) return std::move(stored).take_error();
    auto plan = prepare_route(working, *best, route);
    if (!plan) return std::move(plan).take_error();
    manager.set_route(plan.value());
    if (Status written = manager.write_and_remember_config(plan.value().config); !written)
        return std::move(written).take_error();
    manager.set_current_node(*best);
    ProxyStatus status = verify_current_node(manager, plan.value(), client.value());
    return final_store(*best, plan.value(), status);
}

}  // namespace pellora::proxy
