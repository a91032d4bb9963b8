#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "config/app_config.h"
#include "config/settings_store.h"
#include "mihomo/manager.h"
#include "mihomo/route.h"
#include "mihomo/subscriptions.h"
#include "mihomo/subscription_addresses.h"
#include "platform/http_client.h"
#include "platform/result.h"

// The proxy core as the web UI changes it. Each of the six changes takes a ticket, does its downloads and delay
// tests before it waits for the proxy operation lock, then, holding the lock, moves the core, its route and the
// status it reports together and stores the outcome (`currentNode`, and the route when the proxy works). A
// change overtaken by a newer one answers the status snapshot and does nothing. Commands reach the core only
// through this service. It holds nothing but the manager, the settings store and the built-in addresses, so the
// program makes one and shares it; every operation is safe from any thread and blocks the calling thread.
namespace pellora {

// The managed refresh's settings change: the nodes are stored, and the addresses from the remote documents are
// remembered only when they are https. Reports what was stored before, for the refresh to compare.
Result<StoredManagedSubscription> store_managed_subscription(SettingsStore& settings,
                                                             const ManagedBootstrapConfig& boot,
                                                             std::optional<std::string> updated_at,
                                                             std::vector<ProxyNode> nodes);

class ProxyService {
public:
    // `addresses` are the program's built-in sources of nodes; only the default and the managed refresh read them.
    // The manager and the store must outlive the service.
    ProxyService(MihomoManager& manager, SettingsStore& settings, SubscriptionAddresses addresses = {})
        : manager_(manager), settings_(settings), addresses_(std::move(addresses)) {}

    // The three refreshes store the fetched nodes, then start the core afresh on the chosen node, switching to the
    // fastest node that answers when that one does not.
    Result<ProxyStatus> refresh_subscription(const std::string& url);
    Result<ProxyStatus> refresh_default_subscription();
    // Leaves a working core alone when neither the nodes nor the chosen node changed.
    Result<ProxyStatus> refresh_managed_subscription();
    // Switches the running core to the node without a restart, or (no core, or the core refused) starts the core
    // on it; no other node is tried.
    Result<ProxyStatus> select_node(const std::string& node_name);
    // Starts the core on the saved node again, as the refreshes do.
    Result<ProxyStatus> retry_mihomo();
    // Measures every node through the running core against the current site's probe and switches to the fastest.
    Result<ProxyStatus> test_nodes_and_select_fastest();

    // Proves through the running core that the plan's node reaches the ChatGPT probe: the plan's route is then
    // confirmed; otherwise the status names the node as unavailable, or says that no core runs.
    ProxyStatus verify_current_node(const MihomoLaunchPlan& plan);
    ProxyStatus verify_current_node(const MihomoLaunchPlan& plan, const HttpClient& client);

private:
    // Where moving the running core to another node stopped.
    enum class SwitchStep { Selection, Planning, Writing };
    struct SwitchFailure {
        SwitchStep step;
        std::string text;
    };
    struct Switched {
        MihomoLaunchPlan plan;
        ProxyStatus status;
    };

    // Select node → set route → write config → verify, for every change that moves a running core: the
    // controller selects `node` in the core on `route`, `plan_for_node` records the choice and plans the new
    // route, the manager's route and mihomo.yaml follow the plan, and the node is verified.
    std::variant<Switched, SwitchFailure> switch_running_core(
        const MihomoRoute& route, const std::string& node, const HttpClient& client,
        const std::function<Result<MihomoLaunchPlan>()>& plan_for_node);

    // Starts the core on the plan and, once its local proxy is up, verifies the plan's node.
    ProxyStatus start_and_verify(const MihomoLaunchPlan& plan);
    // `start_and_verify`; when the node fails its check, switches the running core to the fastest node of
    // `working` that reaches ChatGPT, and `working.current_node` receives it. Writes no setting.
    ProxyStatus auto_select_reachable_node(AppConfig& working, const MihomoLaunchPlan& plan);
    // The last step of the refreshes: plan the chosen node's route and start on it.
    Result<ProxyStatus> start_on_saved(AppConfig saved, const std::string& chosen,
                                       std::optional<MihomoRoute> route_to_keep);
    // The route while the manager still holds a core process.
    std::optional<MihomoRoute> running_route() const;

    MihomoManager& manager_;
    SettingsStore& settings_;
    const SubscriptionAddresses addresses_;
};

}  // namespace pellora
