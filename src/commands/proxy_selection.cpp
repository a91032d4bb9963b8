/*
 * Starts the core on a launch plan and confirms that the chosen node works. When it does not, it
 * measures every node and switches to the best reachable one through the controller. Each function
 * answers the manager's status. Failures on the fallback path are recorded with set_unavailable,
 * whose status is answered.
 */
#include "commands/proxy_selection.h"

#include "mihomo/controller.h"
#include "mihomo/probes.h"

namespace pellora {

ProxyStatus start_and_verify(MihomoManager& manager, const MihomoLaunchPlan& plan) {
    ProxyStatus started = manager.start_with_route(plan);
    // When the core is not available after starting, that start status is answered as it is, with
    // no node check.
    if (!started.proxy_available) return started;
    return verify_current_node(manager, plan);
}

ProxyStatus auto_select_reachable_node(MihomoManager& manager, AppConfig& working, const MihomoLaunchPlan& plan) {
    // A failed start must show as itself; measuring nodes against a core that never came up would hide it.
    ProxyStatus status = manager.start_with_route(plan);
    if (!status.proxy_available) return status;
    status = verify_current_node(manager, plan);
    if (status.proxy_available) return status;

    // Liveness is checked both before and after reading the route, so nodes are not measured on a
    // core that exits in between.
    if (!manager.is_process_alive()) return status;
    std::optional<MihomoRoute> route = manager.current_route();
    if (!route) return status;
    if (!manager.is_process_alive()) return status;

    auto client = controller_http_client();
    if (!client) return manager.set_unavailable("自动切换代理节点失败：" + client.error());
    // Here nodes are measured against the fixed probe URL, not the settings' connectivity URL.
    std::optional<std::string> best = test_all_nodes(client.value(), *route, working, chatgpt_probe_url());
    if (!best) return manager.set_unavailable("没有可连接 ChatGPT 的代理节点");

    if (Status selected = select_proxy_node(client.value(), route->controller_port, route->secret, *best); !selected)
        return manager.set_unavailable("自动切换代理节点失败：" + selected.error());
    // The caller sees this change through `working`, and records its current_node.
    working.current_node = *best;

    // Rebuilds the plan for the new node on the same running route and writes it out, so the
    // remembered config names the switched node before verification.
    auto switched = prepare_route(working, *best, route);
    if (!switched) return manager.set_unavailable(switched.error());
    manager.set_route(switched.value());
    if (Status written = manager.write_and_remember_config(switched.value().config); !written)
        return manager.set_unavailable("保存自动选择的节点失败：" + written.error());
    manager.set_current_node(*best);
    return verify_current_node(manager, switched.value(), client.value());
}

std::optional<MihomoRoute> route_if_running(std::optional<MihomoRoute> route, const MihomoManager& manager) {
    // For example, no route gives nullopt, a route of a dead process gives nullopt, and only a
    // live route is answered as it is.
    if (!route || !manager.is_process_alive()) return std::nullopt;
    return route;
}

}  // namespace pellora
