#pragma once

#include <optional>

#include "config/app_config.h"
#include "mihomo/manager.h"
#include "mihomo/route.h"

// Starting the core on a prepared route and finding a node that reaches ChatGPT. Callers hold the proxy
// operation lock; nothing here writes a setting. Every call blocks the calling thread.
namespace pellora {

// Starts the core on the plan and, once its local proxy is up, checks the plan's node.
ProxyStatus start_and_verify(MihomoManager& manager, const MihomoLaunchPlan& plan);

// `start_and_verify`; when the node fails its check, measures every node of `working` through the running core,
// switches the core to the fastest one that answered (no restart, mihomo.yaml rewritten) and checks again.
// `working.current_node` receives the node switched to. When the core itself did not start, the start's own
// status is returned and no node is measured.
ProxyStatus auto_select_reachable_node(MihomoManager& manager, AppConfig& working, const MihomoLaunchPlan& plan);

// The route while the manager still holds a core process; otherwise none.
std::optional<MihomoRoute> route_if_running(std::optional<MihomoRoute> route, const MihomoManager& manager);

}  // namespace pellora
