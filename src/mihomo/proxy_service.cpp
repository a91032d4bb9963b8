/*
 * Carries out the proxy core changes the web UI asks for, in one pattern: take a ticket from the
 * manager's operation lock, do downloads, parsing and delay tests without the lock, then lock with
 * that ticket and either return the current snapshot when the lock is refused, or re-read
 * settings, move the core and store the outcome. Refreshes store the fetched nodes, then go
 * through start_on_saved and auto_select_reachable_node, which starts the core, verifies the node
 * and, on failure, switches to the best reachable node. Every move of a running core goes through
 * switch_running_core (select, plan, switch route, verify). GiveBackFreedMemory trims the heap
 * after the node-heavy changes.
 */
#include "mihomo/proxy_service.h"

#include <malloc.h>

#include "config/settings_changes.h"
#include "config/settings_store.h"
#include "mihomo/connectivity.h"
#include "mihomo/controller.h"
#include "mihomo/operation_lock.h"
#include "mihomo/probes.h"
#include "mihomo/subscriptions.h"

namespace pellora {
namespace {

// The outcome is stored last: `currentNode` always, `mihomoRoute` only when the proxy works.
Result<ProxyStatus> store_outcome(SettingsStore& settings, const std::optional<std::string>& current_node,
                                  const MihomoLaunchPlan& plan, const ProxyStatus& status) {
    // The status's running and proxy_available flags go to the store so it can decide about the
    // route; a failed store turns the whole answer into its error, even though the core has
    // already been moved.
    auto stored = store_proxy_route(settings, current_node,
                                    PersistedMihomoRoute{plan.proxy_port, plan.controller_port, plan.secret},
                                    status.running, status.proxy_available);
    RETURN_IF_ERROR(stored);
    return status;
}

// Exact, case-sensitive match by a linear scan; an empty node list gives false, and duplicate
// names are fine because the first match is enough.
bool has_node(const AppConfig& config, const std::string& name) {
    for (const ProxyNode& node : config.nodes)
        if (node.name == name) return true;
    return false;
}

}  // namespace

Result<StoredManagedSubscription> store_managed_subscription(SettingsStore& settings,
                                                             const ManagedBootstrapConfig& boot,
                                                             std::optional<std::string> updated_at,
                                                             std::vector<ProxyNode> nodes) {
    std::vector<ProxyNode> previous_nodes;
    std::optional<std::string> previous_current_node;
    // previous_nodes and previous_current_node are filled inside the change, so they describe the
    // settings the change actually replaced, not an earlier load.
    auto stored = settings.update_returning<std::string>([&](AppConfig& config) -> Result<std::string> {
        // Taken rather than copied: the change either puts the new nodes in their place or is not saved.
        previous_nodes = std::move(config.nodes);
        previous_current_node = config.current_node;
        const std::optional<std::string> kept_subscription = config.subscription_url;
        const std::optional<std::string> kept_bootstrap = config.bootstrap_url;
        // A new bootstrap address replaces the stored one only when it is https; otherwise the
        // stored one stays.
        if (boot.next_bootstrap_url && is_https_address(*boot.next_bootstrap_url))
            config.bootstrap_url = boot.next_bootstrap_url;
        auto chosen = apply_subscription(config, boot.subscription_url, std::move(updated_at), std::move(nodes));
        // On a failed apply_subscription the bootstrap address is put back before the error is
        // returned, so a refused subscription leaves no new bootstrap address behind.
        if (!chosen) {
            config.bootstrap_url = kept_bootstrap;
            return chosen;
        }
        // Whatever subscription_url holds after apply_subscription is rolled back to the earlier
        // value when the fetched address is not https.
        if (!is_https_address(boot.subscription_url)) config.subscription_url = kept_subscription;
        return chosen;
    });
    RETURN_IF_ERROR(stored);
    // stored.value().value is the node name apply_subscription chose; the config and the previous
    // values travel together so the managed refresh can compare old and new.
    return StoredManagedSubscription{std::move(stored.value().config), std::move(previous_nodes),
                                     std::move(previous_current_node), std::move(stored.value().value)};
}

namespace {

// A refresh or a restart reads, copies and writes every node's entry several times over, on whichever pool thread
// runs it. The allocator keeps what was freed in that thread's arena for good, so it is handed back to the system
// once the change is over: with thousands of nodes, that is tens of megabytes each time.
class GiveBackFreedMemory {
public:
    GiveBackFreedMemory() = default;
    // malloc_trim(0) asks glibc's allocator to return free heap memory to the system with no extra
    // padding kept; copying is deleted so each scope trims once.
    ~GiveBackFreedMemory() { malloc_trim(0); }
    GiveBackFreedMemory(const GiveBackFreedMemory&) = delete;
    GiveBackFreedMemory& operator=(const GiveBackFreedMemory&) = delete;
};

// A refresh's notice of entries renamed or left out goes with the status it answers, after the status's own reason.
Result<ProxyStatus> with_notice(Result<ProxyStatus> status, const std::optional<std::string>& notice) {
    // An error, or no notice, passes through untouched. Example: message "A" and notice "B" give
    // "A。B"; no message gives just "B".
    if (!status.ok() || !notice) return status;
    std::optional<std::string>& message = status.value().message;
    message = message ? *message + "。" + *notice : *notice;
    return status;
}

std::optional<std::string> node_to_retry(const AppConfig& config) {
    // The saved current node comes first, then the first stored node; with no nodes at all there
    // is nothing to retry.
    if (config.current_node) return config.current_node;
    if (!config.nodes.empty()) return config.nodes.front().name;
    return std::nullopt;
}

}  // namespace

Result<ProxyStatus> ProxyService::refresh_subscription(const std::string& url) {
    const GiveBackFreedMemory give_back;  // last to go, after every copy of the nodes
    // The ticket is taken on entry and the download runs without the lock, so a slow fetch holds
    // no other change back; when the lock is later refused for this ticket, nothing fetched is
    // stored.
    const ProxyTicket ticket = manager_.operations().take_ticket();
    const std::string address(trim_white_space(url));
    // A blank or all-space address fails before any download.
    if (address.empty()) return Error{"请输入 Clash/Mihomo 订阅链接"};
    // running_proxy_url gives the running core's proxy, if any, for the download to go through.
    auto fetched = fetch_subscription(manager_.transfers(), address, running_proxy_url(manager_));
    RETURN_IF_ERROR(fetched);

    auto guard = manager_.operations().lock(ticket);
    if (!guard) return manager_.status_snapshot();
    auto stored =
        store_subscription(settings_, address, std::move(fetched.value().updated_at), std::move(fetched.value().nodes));
    RETURN_IF_ERROR(stored);
    // No route is kept (nullopt), so the new plan is made without regard to the running core's
    // ports; the fetch's notice is appended to whatever status comes back.
    return with_notice(start_on_saved(std::move(stored.value().config), stored.value().chosen_node, std::nullopt),
                       fetched.value().notice);
}

Result<ProxyStatus> ProxyService::refresh_default_subscription() {
    const GiveBackFreedMemory give_back;  // last to go, after every copy of the nodes
    const ProxyTicket ticket = manager_.operations().take_ticket();
    const std::string address = addresses_.default_subscription_url;
    auto fetched = fetch_subscription(manager_.transfers(), address, running_proxy_url(manager_));
    RETURN_IF_ERROR(fetched);

    auto guard = manager_.operations().lock(ticket);
    if (!guard) return manager_.status_snapshot();
    auto stored = store_default_subscription(settings_, address, std::move(fetched.value().updated_at),
                                             std::move(fetched.value().nodes));
    RETURN_IF_ERROR(stored);
    // When the default source leaves no chosen node, the core is not touched and only the
    // snapshot, with the notice, is returned.
    if (!stored.value().chosen_node) return with_notice(manager_.status_snapshot(), fetched.value().notice);
    return with_notice(start_on_saved(std::move(stored.value().config), *stored.value().chosen_node, std::nullopt),
                       fetched.value().notice);
}

Result<ProxyStatus> ProxyService::refresh_managed_subscription() {
    const GiveBackFreedMemory give_back;  // last to go, after every copy of the nodes
    const ProxyTicket ticket = manager_.operations().take_ticket();
    std::string bootstrap_address = addresses_.bootstrap_url;
    {
        // Only the address is kept: the stored nodes are not held while the new ones are fetched and read.
        const AppConfig settings = settings_.load();
        // A stored bootstrap address overrides the built-in one only when it is not blank after
        // trimming, and it is used trimmed.
        if (settings.bootstrap_url && !trim_white_space(*settings.bootstrap_url).empty())
            bootstrap_address = std::string(trim_white_space(*settings.bootstrap_url));
    }
    const std::optional<std::string> proxy = running_proxy_url(manager_);

    // Both downloads go through the same proxy address, read once before the first fetch.
    auto bootstrap_text = fetch_remote_config(manager_.transfers(), bootstrap_address, BOOTSTRAP_LABEL, proxy);
    RETURN_IF_ERROR(bootstrap_text);
    auto boot = parse_bootstrap_config(bootstrap_text.value());
    RETURN_IF_ERROR(boot);
    auto fetched = fetch_subscription(manager_.transfers(), boot.value().subscription_url, proxy);
    RETURN_IF_ERROR(fetched);

    auto guard = manager_.operations().lock(ticket);
    if (!guard) return manager_.status_snapshot();
    auto stored = store_managed_subscription(settings_, boot.value(), std::move(fetched.value().updated_at),
                                             std::move(fetched.value().nodes));
    RETURN_IF_ERROR(stored);
    const StoredManagedSubscription& saved = stored.value();

    ProxyStatus snapshot = manager_.status_snapshot();
    // The core is left running only when it works, the node lists match (size first, as a cheap
    // check before nodes_equal), the chosen node is the one stored before, and the core already
    // runs on it.
    const bool unchanged = snapshot.running && snapshot.proxy_available &&
                           saved.previous_nodes.size() == saved.config.nodes.size() &&
                           nodes_equal(saved.previous_nodes, saved.config.nodes) &&
                           saved.previous_current_node == saved.chosen_node &&
                           snapshot.current_node == saved.chosen_node;
    if (unchanged) return with_notice(snapshot, fetched.value().notice);
    // Unlike the other refreshes, the running route is passed on to be kept while the core is
    // started afresh.
    return with_notice(start_on_saved(saved.config, saved.chosen_node, running_route()), fetched.value().notice);
}

Result<ProxyStatus> ProxyService::select_node(const std::string& node_name) {
    const std::string name(trim_white_space(node_name));
    if (name.empty()) return Error{"节点名称不能为空"};
    {
        const AppConfig settings = settings_.load();
        if (!has_node(settings, name)) return Error{"节点不存在"};
        auto plan = prepare_route(settings, name, running_route());
        RETURN_IF_ERROR(plan);
    }
    const ProxyTicket ticket = manager_.operations().take_ticket();
    auto guard = manager_.operations().lock(ticket);
    if (!guard) return manager_.status_snapshot();

    // Another change may have run while this one waited: plan from what is saved and running now.
    const AppConfig working = settings_.load();
    if (!has_node(working, name)) return Error{"节点不存在"};
    const std::optional<MihomoRoute> route = running_route();
    auto plan = prepare_route(working, name, route);
    RETURN_IF_ERROR(plan);

    // Without a running core, or when no controller client can be made, the code falls through to
    // a restart.
    if (route) {
        auto client = manager_.controller_client();
        if (client) {
            // The plan is made before the switch, so plan_for_node only hands it back.
            auto switched = switch_running_core(*route, name, client.value(), [&] { return plan; });
            if (auto* done = std::get_if<Switched>(&switched))
                return store_outcome(settings_, name, done->plan, done->status);
            // A core that refused the node is restarted on it instead.
            const SwitchFailure& failure = std::get<SwitchFailure>(switched);
            // Planning and writing failures end the change with their text; only a refused
            // selection falls through to a restart.
            if (failure.step != SwitchStep::Selection) return Error{failure.text};
        }
    }
    // The node is saved before the start, so it stays chosen even when the start or the check
    // fails; start_and_verify tries no other node.
    RETURN_IF_ERROR(store_current_node(settings_, name));
    return store_outcome(settings_, name, plan.value(), start_and_verify(plan.value()));
}

Result<ProxyStatus> ProxyService::retry_mihomo() {
    const GiveBackFreedMemory give_back;  // last to go, after every copy of the nodes
    {
        const AppConfig settings = settings_.load();
        auto node = node_to_retry(settings);
        if (!node) return Error{"没有可重试的代理配置"};
        // current_route() is used here, not running_route(), so the manager's last route is kept
        // even when its process is no longer alive.
        auto plan = prepare_route(settings, *node, manager_.current_route());
        RETURN_IF_ERROR(plan);
    }
    const ProxyTicket ticket = manager_.operations().take_ticket();
    auto guard = manager_.operations().lock(ticket);
    if (!guard) return manager_.status_snapshot();

    AppConfig working = settings_.load();
    auto node = node_to_retry(working);
    if (!node) return Error{"没有可重试的代理配置"};
    auto plan = prepare_route(working, *node, manager_.current_route());
    RETURN_IF_ERROR(plan);
    // auto_select_reachable_node may replace working.current_node with a node that answers; that
    // node is the one stored.
    ProxyStatus status = auto_select_reachable_node(working, plan.value());
    return store_outcome(settings_, working.current_node, plan.value(), status);
}

Result<ProxyStatus> ProxyService::test_nodes_and_select_fastest() {
    std::optional<MihomoRoute> route = running_route();
    if (!route) return Error{"Mihomo 未运行，无法测速"};
    const AppConfig settings = settings_.load();
    if (settings.nodes.empty()) return Error{"没有可测速的节点"};
    const ProxyTicket ticket = manager_.operations().take_ticket();

    auto client = manager_.controller_client();
    RETURN_IF_ERROR(client);
    // The measurement runs before the lock, through a client made from the route seen at entry,
    // against connectivity_test_url of the settings loaded then.
    std::optional<std::string> best = test_all_nodes(client.value(), *route, settings, connectivity_test_url(settings));
    if (!best) return Error{"没有可用节点"};

    auto guard = manager_.operations().lock(ticket);
    if (!guard) return manager_.status_snapshot();

    // Another change may have run while the nodes were measured: act only on the core and nodes of now.
    route = running_route();
    if (!route) return Error{"Mihomo 未运行，无法测速"};
    AppConfig working = settings_.load();
    if (!has_node(working, *best)) return Error{"节点不存在"};

    // The node is saved only inside plan_for_node, which runs only after the core accepted the
    // selection, so a refused selection leaves the saved node alone.
    auto switched = switch_running_core(*route, *best, client.value(), [&]() -> Result<MihomoLaunchPlan> {
        working.current_node = *best;
        RETURN_IF_ERROR(store_current_node(settings_, *best));
        return prepare_route(working, *best, route);
    });
    if (const auto* failure = std::get_if<SwitchFailure>(&switched)) return Error{failure->text};
    const Switched& done = std::get<Switched>(switched);
    return store_outcome(settings_, *best, done.plan, done.status);
}

ProxyStatus ProxyService::verify_current_node(const MihomoLaunchPlan& plan) {
    auto client = manager_.controller_client();
    // A client that cannot be made is reported as this node being unavailable, with the client's
    // error appended.
    if (!client) return manager_.report_unavailable("当前节点 " + plan.node + " 无法连接 ChatGPT：" + client.error());
    return verify_current_node(plan, client.value());
}

ProxyStatus ProxyService::verify_current_node(const MihomoLaunchPlan& plan, const HttpClient& client) {
    std::optional<MihomoRoute> route = manager_.current_route();
    // No route, or a route whose process has ended, is reported as stopped rather than as a failed
    // node.
    if (!route || !manager_.is_process_alive()) return manager_.report_stopped("Mihomo 未运行，无法验证代理节点");
    // The delay is measured through the core's controller on the route's port and secret, against
    // the ChatGPT probe; any delay counts as success and confirms the plan's route.
    auto delay = measure_node_delay(client, route->controller_port, route->secret, chatgpt_probe_url(), plan.node);
    if (!delay) return manager_.report_unavailable("当前节点 " + plan.node + " 无法连接 ChatGPT：" + delay.error());
    return manager_.confirm_route(plan);
}

std::variant<ProxyService::Switched, ProxyService::SwitchFailure> ProxyService::switch_running_core(
    const MihomoRoute& route, const std::string& node, const HttpClient& client,
    const std::function<Result<MihomoLaunchPlan>()>& plan_for_node) {
    // Steps run in order and stop at the first failure, tagged with its step; plan_for_node, and
    // any saving it does, runs only after the selection succeeded.
    if (Status selected = select_proxy_node(client, route.controller_port, route.secret, node); !selected)
        return SwitchFailure{SwitchStep::Selection, selected.error()};
    auto plan = plan_for_node();
    if (!plan) return SwitchFailure{SwitchStep::Planning, plan.error()};
    // The manager's route and mihomo.yaml follow the plan before the node is verified, so
    // verification sees the new route.
    if (Status switched = manager_.switch_route(plan.value()); !switched)
        return SwitchFailure{SwitchStep::Writing, switched.error()};
    return Switched{plan.value(), verify_current_node(plan.value(), client)};
}

ProxyStatus ProxyService::start_and_verify(const MihomoLaunchPlan& plan) {
    ProxyStatus started = manager_.start_with_route(plan);
    // Verification runs only once the start reports its local proxy available; otherwise the
    // start's own status is returned.
    if (!started.proxy_available) return started;
    return verify_current_node(plan);
}

ProxyStatus ProxyService::auto_select_reachable_node(AppConfig& working, const MihomoLaunchPlan& plan) {
    // A failed start must show as itself; measuring nodes against a core that never came up would hide it.
    ProxyStatus started = manager_.start_with_route(plan);
    if (!started.proxy_available) return started;
    ProxyStatus status = verify_current_node(plan);
    if (status.proxy_available) return status;

    // From here every early return hands back the failed verification status, except a missing
    // controller client or no reachable node, which report unavailable.
    if (!manager_.is_process_alive()) return status;
    std::optional<MihomoRoute> route = manager_.current_route();
    if (!route) return status;
    if (!manager_.is_process_alive()) return status;

    auto client = manager_.controller_client();
    if (!client) return manager_.report_unavailable("自动切换代理节点失败：" + client.error());
    // Every node of working is tested against the ChatGPT probe, not the site's connectivity URL.
    std::optional<std::string> best = test_all_nodes(client.value(), *route, working, chatgpt_probe_url());
    if (!best) return manager_.report_unavailable("没有可连接 ChatGPT 的代理节点");

    // The lambda changes only working.current_node; nothing is saved here.
    auto switched = switch_running_core(*route, *best, client.value(), [&] {
        working.current_node = *best;
        return prepare_route(working, *best, route);
    });
    if (const auto* done = std::get_if<Switched>(&switched)) return done->status;
    const SwitchFailure& failure = std::get<SwitchFailure>(switched);
    // Each failed step gets its own message; a planning failure shows its text without a prefix.
    switch (failure.step) {
        case SwitchStep::Selection: return manager_.report_unavailable("自动切换代理节点失败：" + failure.text);
        case SwitchStep::Planning: return manager_.report_unavailable(failure.text);
        case SwitchStep::Writing: return manager_.report_unavailable("保存自动选择的节点失败：" + failure.text);
    }
    return manager_.status_snapshot();
}

// saved is taken by value because auto-selection may change its current_node, and that node is the
// one stored.
Result<ProxyStatus> ProxyService::start_on_saved(AppConfig saved, const std::string& chosen,
                                                 std::optional<MihomoRoute> route_to_keep) {
    auto plan = prepare_route(saved, chosen, std::move(route_to_keep));
    RETURN_IF_ERROR(plan);
    ProxyStatus status = auto_select_reachable_node(saved, plan.value());
    return store_outcome(settings_, saved.current_node, plan.value(), status);
}

std::optional<MihomoRoute> ProxyService::running_route() const {
    std::optional<MihomoRoute> route = manager_.current_route();
    // A route whose process is no longer alive counts as no running core.
    if (!route || !manager_.is_process_alive()) return std::nullopt;
    return route;
}

}  // namespace pellora
