/*
 * Tests whether an AI site can be reached the way its view reaches it. The site id is lower-cased
 * and looked up among the site rows. A proxy address is then taken from the manager's current
 * route, which is dropped when the core process is not alive. Finally one GET of the site's probe
 * address decides. Each probe builds its own client with the given total limit and optional proxy,
 * and reads only the response head.
 */
#include "mihomo/connectivity.h"

#include "mihomo/probes.h"
#include "platform/ascii_text.h"
#include "platform/http_client.h"

namespace pellora {

void to_json(nlohmann::ordered_json& json, const ConnectivityResult& result) {
    json = nlohmann::ordered_json::object();
    json["siteId"] = result.site_id;
    json["reachable"] = result.reachable;
    json["message"] = result.message;
}

std::optional<AiSite> find_site_by_id(const std::vector<AiSite>& sites, std::string_view id) {
    for (const AiSite& site : sites)
        if (ai_site_id_text(site.id) == id) return site;
    return std::nullopt;
}

Result<std::optional<std::string>> site_proxy_url(const AiSite& site, std::optional<MihomoRoute> route) {
    if (site.direct) return std::optional<std::string>();
    if (!route) return Error{std::string(site.label) + " 需要先启动 Mihomo 代理"};
    return std::optional<std::string>("http://127.0.0.1:" + std::to_string(route->proxy_port));
}

// First choice is the current site when it is proxied. Failing that, the first proxied site in row
// order. With no proxied site at all, the ChatGPT probe address.
std::string connectivity_test_url(const AppConfig& config) {
    const std::vector<AiSite> sites = ai_sites();
    for (const AiSite& site : sites)
        if (site.id == config.current_site && !site.direct) return site_probe_url(site);
    for (const AiSite& site : sites)
        if (!site.direct) return site_probe_url(site);
    return chatgpt_probe_url();
}

Result<bool> probe_reachable(TransferRegistry& transfers, const std::string& url,
                             const std::optional<std::string>& proxy_url, std::chrono::milliseconds time_limit) {
    HttpClientOptions options;
    options.total_timeout = time_limit;
    options.proxy = proxy_url;
    auto client = HttpClient::create(transfers, std::move(options));
    RETURN_IF_ERROR(client);
    // Only the head matters; the body is not kept.
    HttpStreamHandlers handlers;
    handlers.on_head = [](const HttpOutcome&) { return false; };
    HttpOutcome outcome = client.value().stream({"GET", url, {}, std::nullopt}, handlers);
    // A transport failure counts as unreachable rather than as an error, so only building the
    // client can fail the result. Any answered status is judged by range, so 301 counts as
    // reachable and 404 does not.
    if (outcome.failure == HttpFailure::Transport) return false;
    return outcome.status >= 200 && outcome.status <= 399;
}

Result<ConnectivityResult> test_ai_connectivity(const MihomoManager& manager, std::string_view site_id) {
    const std::string id = ascii_lowercase(site_id);
    std::optional<AiSite> site = find_site_by_id(ai_sites(), id);
    if (!site) return Error{"未知 AI 站点"};

    std::optional<MihomoRoute> route = manager.current_route();
    // A route left by a core that has ended is dropped, so a proxied site then fails with the
    // start-the-proxy message instead of probing a port nobody listens on.
    if (!manager.is_process_alive()) route.reset();
    auto proxy = site_proxy_url(*site, std::move(route));
    RETURN_IF_ERROR(proxy);

    auto reachable = probe_reachable(manager.transfers(), site_probe_url(*site), proxy.value());
    RETURN_IF_ERROR(reachable);
    const std::string label(site->label);
    return ConnectivityResult{id, reachable.value(), label + (reachable.value() ? " 可访问" : " 暂不可访问")};
}

}  // namespace pellora
