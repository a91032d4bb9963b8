#pragma once

#include <string>

#include "commands/connectivity.h"
#include "mihomo/manager.h"
#include "platform/result.h"

// The work of the six commands that change the proxy core, each answering the manager's status. Downloads and
// delay tests happen before the proxy operation lock is taken; a request overtaken by a newer one answers the
// status snapshot and changes nothing. Every call blocks the calling thread.
namespace pellora::proxy {

Result<ProxyStatus> refresh_subscription(MihomoManager& manager, const std::string& url);
Result<ProxyStatus> refresh_default_subscription(MihomoManager& manager);
Result<ProxyStatus> refresh_managed_subscription(MihomoManager& manager);
Result<ProxyStatus> select_node(MihomoManager& manager, const std::string& node_name);
Result<ProxyStatus> retry_mihomo(MihomoManager& manager);
Result<ProxyStatus> test_nodes_and_select_fastest(MihomoManager& manager);

}  // namespace pellora::proxy
