#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "platform/result.h"
#include "platform/utf8_text.h"

// The rules that the settings changes are made of. All of them work on a record the caller owns.
namespace pellora {

// The two six-entry site orders of earlier versions; loading replaces them by DEFAULT_AI_ORDER.
inline constexpr std::array<std::array<AiSiteId, 6>, 2> LEGACY_AI_ORDERS = {{
    {AiSiteId::Chatgpt, AiSiteId::Deepseek, AiSiteId::Gemini, AiSiteId::Grok, AiSiteId::Doubao, AiSiteId::Qwen},
    {AiSiteId::Deepseek, AiSiteId::Chatgpt, AiSiteId::Gemini, AiSiteId::Grok, AiSiteId::Doubao, AiSiteId::Qwen},
}};

// Makes `order` hold all seven sites once: legacy orders, empty lists and lists with repeats become the default
// order; otherwise missing sites are inserted next to their nearest neighbour of the default order.
void repair_ai_order(std::vector<AiSiteId>& order);

// Checks and stores the web UI's preferences: `ai_order` must be an ordering of all seven sites
// ("AI 排序必须包含全部固定入口且不能重复"), `opacity` finite ("透明度必须是有效数字"; stored clamped to
// 0.55..1.0).
// On failure nothing is changed.
Status validate_ui_preferences(AppConfig& config, AiSiteId current_site, std::vector<AiSiteId> ai_order,
                               double opacity, bool dark_mode);

// Stores a shortcut text trimmed; no text, or only white space, clears it.
void set_shortcut(AppConfig& config, std::optional<std::string> shortcut);

// The node to use with a new node list: the current one when a node has exactly that name, else the first;
// none for an empty list.
std::optional<std::string> choose_node(const std::optional<std::string>& current_node,
                                       const std::vector<ProxyNode>& nodes);

// Stores a freshly fetched subscription (address trimmed, update marker, nodes) and chooses its node.
// An empty node list fails with "订阅没有可用节点" and changes nothing.
Result<std::string> apply_subscription(AppConfig& config, std::string_view subscription_url,
                                       std::optional<std::string> proxy_updated_at, std::vector<ProxyNode> nodes);

}  // namespace pellora
