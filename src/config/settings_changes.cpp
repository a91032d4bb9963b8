/*
 * Applies settings changes to an AppConfig that the caller passes in: repairing a loaded site
 * order, storing checked UI preferences and a trimmed shortcut, and taking over a fetched
 * subscription with the node it selects. The checking functions test every input before assigning
 * anything, so a refused change leaves the record as it was.
 */
#include "config/settings_changes.h"

#include <algorithm>
#include <cmath>

namespace pellora {
namespace {

bool contains(const std::vector<AiSiteId>& order, AiSiteId id) {
    return std::find(order.begin(), order.end(), id) != order.end();
}

bool holds_repeats(const std::vector<AiSiteId>& order) {
    for (auto it = order.begin(); it != order.end(); ++it) {
        if (std::find(std::next(it), order.end(), *it) != order.end()) return true;
    }
    return false;
}

bool is_legacy_order(const std::vector<AiSiteId>& order) {
    return std::any_of(LEGACY_AI_ORDERS.begin(), LEGACY_AI_ORDERS.end(), [&](const auto& legacy) {
        return std::equal(order.begin(), order.end(), legacy.begin(), legacy.end());
    });
}

bool is_default_order_member(AiSiteId id) {
    return std::find(DEFAULT_AI_ORDER.begin(), DEFAULT_AI_ORDER.end(), id) != DEFAULT_AI_ORDER.end();
}

}  // namespace

void repair_ai_order(std::vector<AiSiteId>& order) {
    // A legacy order, an empty list, a repeat or a site outside DEFAULT_AI_ORDER discards the list
    // entirely in favour of default_ai_order().
    if (is_legacy_order(order) || order.empty() || holds_repeats(order) ||
        !std::all_of(order.begin(), order.end(), is_default_order_member)) {
        order = default_ai_order();
        return;
    }
    // Each missing default site goes after the nearest earlier default site already present, or
    // else before the nearest later one. With a default order of A, B, C, D and an order of [C,
    // A], B goes after A and D goes after C, giving [C, D, A, B].
    for (std::size_t i = 0; i < DEFAULT_AI_ORDER.size(); ++i) {
        AiSiteId missing = DEFAULT_AI_ORDER[i];
        if (contains(order, missing)) continue;
        bool placed = false;
        for (std::size_t before = i; before-- > 0 && !placed;) {
            auto at = std::find(order.begin(), order.end(), DEFAULT_AI_ORDER[before]);
            if (at != order.end()) {
                order.insert(std::next(at), missing);
                placed = true;
            }
        }
        for (std::size_t after = i + 1; after < DEFAULT_AI_ORDER.size() && !placed; ++after) {
            auto at = std::find(order.begin(), order.end(), DEFAULT_AI_ORDER[after]);
            if (at != order.end()) {
                order.insert(at, missing);
                placed = true;
            }
        }
        if (!placed) order.push_back(missing);
    }
}

Status validate_ui_preferences(AppConfig& config, AiSiteId current_site, std::vector<AiSiteId> ai_order,
                               double opacity, bool dark_mode) {
    // Same size, no repeats and only default members together make ai_order a rearrangement of
    // DEFAULT_AI_ORDER.
    if (ai_order.size() != DEFAULT_AI_ORDER.size() || holds_repeats(ai_order) ||
        !std::all_of(ai_order.begin(), ai_order.end(), is_default_order_member))
        return Error{"AI 排序必须包含全部固定入口且不能重复"};
    if (!std::isfinite(opacity)) return Error{"透明度必须是有效数字"};
    config.current_site = current_site;
    config.ai_order = std::move(ai_order);
    // Only finite values reach the clamp: 0.3 is stored as 0.55 and 1.2 as 1.0.
    config.opacity = std::clamp(opacity, 0.55, 1.0);
    config.dark_mode = dark_mode;
    return {};
}

void set_shortcut(AppConfig& config, std::optional<std::string> shortcut) {
    if (!shortcut) {
        config.shortcut.reset();
        return;
    }
    // Surrounding white space is dropped, so a text of blanks only clears the shortcut just like
    // no text.
    std::string_view trimmed = trim_white_space(*shortcut);
    if (trimmed.empty()) config.shortcut.reset();
    else config.shortcut = std::string(trimmed);
}

std::optional<std::string> choose_node(const std::optional<std::string>& current_node,
                                       const std::vector<ProxyNode>& nodes) {
    if (nodes.empty()) return std::nullopt;
    if (current_node) {
        // With repeated names the first match wins; the name is returned, not an index.
        for (const ProxyNode& node : nodes) {
            if (node.name == *current_node) return node.name;
        }
    }
    return nodes.front().name;
}

Result<std::string> apply_subscription(AppConfig& config, std::string_view subscription_url,
                                       std::optional<std::string> proxy_updated_at, std::vector<ProxyNode> nodes) {
    // The node is chosen before anything is assigned, so an empty list fails with the config
    // untouched. The current node stays when the new list still holds its name.
    std::optional<std::string> chosen = choose_node(config.current_node, nodes);
    if (!chosen) return Error{"订阅没有可用节点"};
    config.subscription_url = std::string(trim_white_space(subscription_url));
    config.proxy_updated_at = std::move(proxy_updated_at);
    config.nodes = std::move(nodes);
    config.current_node = *chosen;
    return *chosen;
}

}  // namespace pellora
