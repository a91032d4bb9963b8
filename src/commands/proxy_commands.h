#pragma once

#include <vector>

#include "commands/command_definition.h"

namespace pellora {

// refresh_subscription, refresh_default_subscription, refresh_managed_subscription, retry_mihomo, select_node,
// test_nodes_and_select_fastest, test_ai_connectivity.
std::vector<CommandDefinition> proxy_commands();

}  // namespace pellora
