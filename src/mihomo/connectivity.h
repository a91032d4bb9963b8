#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ai_sites.h"
#include "config/app_config.h"
#include "mihomo/manager.h"
#include "mihomo/route.h"
#include "platform/result.h"

// Whether an AI site can be reached right now, the way its view reaches it: directly, or through the running
// core's local proxy.
namespace pellora {

struct ConnectivityResult {
    std::string site_id;
    bool reachable = false;
    std::string message;
};
// {"siteId", "reachable", "message"} in this order.
void to_json(nlohmann::ordered_json& json, const ConnectivityResult& result);

inline constexpr std::chrono::milliseconds CONNECTIVITY_TIME_LIMIT{8000};

// The first row whose id text equals `id`.
std::optional<AiSite> find_site_by_id(const std::vector<AiSite>& sites, std::string_view id);
// None for a direct site; the local proxy of the route for a proxied one; "<label> 需要先启动 Mihomo 代理" for a
// proxied site without a route.
Result<std::optional<std::string>> site_proxy_url(const AiSite& site, std::optional<MihomoRoute> route);
// The probe for the fastest-node test: the current site's when it is proxied, else the first proxied site's.
std::string connectivity_test_url(const AppConfig& config);

// One GET of `url` (redirects followed) within `time_limit`: reachable when the final status is 200 to 399. Fails
// only when the client cannot be built (e.g. the proxy address is refused).
Result<bool> probe_reachable(TransferRegistry& transfers, const std::string& url,
                             const std::optional<std::string>& proxy_url,
                             std::chrono::milliseconds time_limit = CONNECTIVITY_TIME_LIMIT);

// The whole test for one site id (ASCII letters lower-cased, nothing trimmed).
Result<ConnectivityResult> test_ai_connectivity(const MihomoManager& manager, std::string_view site_id);

}  // namespace pellora
