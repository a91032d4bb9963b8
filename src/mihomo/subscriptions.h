#pragma once

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "mihomo/manager.h"
#include "platform/http_client.h"
#include "platform/result.h"

// Remote documents that supply the proxy nodes: the managed bootstrap document (JSON) that names the
// subscription, and the subscription itself (YAML with a top-level `proxies` list).
namespace pellora {

inline constexpr std::string_view SUBSCRIPTION_LABEL = "订阅";
inline constexpr std::string_view BOOTSTRAP_LABEL = "引导配置";
inline constexpr std::string_view PROXY_UPDATED_AT_MARKER = "# PELLORA-PROXY-UPDATED-AT:";

struct ManagedBootstrapConfig {
    std::uint32_t version = 0;
    std::string subscription_url;                   // trimmed, never empty
    std::optional<std::string> next_bootstrap_url;  // trimmed; empty counts as absent
    std::optional<std::string> message;
    std::optional<std::string> updated_at;
};

// The address with "_ts=<Unix milliseconds>" appended to its query, or "远程配置地址无效：…".
Result<std::string> subscription_request_url(const std::string& url, std::chrono::system_clock::time_point now);

// The client for remote documents: 4 s to connect, 12 s per request, User-Agent "PELLORA", and either no proxy
// at all or every request through `proxy_url`.
Result<HttpClient> build_http_client(TransferRegistry& transfers, const std::optional<std::string>& proxy_url);

// Downloads a document with up to three tries (direct, through the local proxy when one is given, direct
// again). A document over the client's size limit fails at once with "<label>文件过大：超过 32 MiB". Blocks the
// calling thread for up to about 36 s.
Result<std::string> fetch_remote_config(TransferRegistry& transfers, const std::string& url, std::string_view label,
                                        const std::optional<std::string>& proxy_url);

// The update time of a subscription's marker line among its first 16 lines, if any.
std::optional<std::string> read_proxy_updated_at(std::string_view text);

// A subscription as read: its usable nodes, and what the refresh tells the user about entries it renamed or left
// out (none when every entry was taken as it was).
struct SubscriptionReading {
    std::vector<ProxyNode> nodes;
    std::optional<std::string> notice;
};

// The `proxies` of a subscription, in document order; never an empty list. The text is read within
// SUBSCRIPTION_LIMITS with aliases and merge keys resolved (subscription_reader.h). Each node's `raw` holds its
// entry as the proxy core reads it: a value under a tag the core does not know is kept as a text (a scalar) or
// untagged (a list or mapping). Scalars the core converts are taken as it takes them (a name 999 is the text
// "999", a port '443' the number 443) and written so in `raw`. A port-hopping entry (hysteria2 `ports`, mieru
// `port-range`) may leave out `port`: its `raw` stays without one, and its node's `port` is the range's first. An
// entry the core could not use (no name, type, server or port, a range that is none, or two keys that config.json
// would write alike) is left out; a name that an earlier entry or
// the core itself already uses gets " (2)", " (3)"… in `name` and `raw` alike, since the core refuses a
// configuration with two nodes of one name. Both are told in the notice, naming each entry by its position and
// name. Fails, with a Chinese text that says where and what to do, when the text cannot be read or no entry is
// usable; text that is no Clash/Mihomo document is told as what it is (foreign_texts.h).
Result<SubscriptionReading> read_subscription(const std::string& text);
// The nodes of `read_subscription`.
Result<std::vector<ProxyNode>> parse_subscription(const std::string& text);

Result<ManagedBootstrapConfig> parse_bootstrap_config(std::string_view text);

// A subscription as fetched and read: its update marker and its nodes.
struct FetchedSubscription {
    std::optional<std::string> updated_at;
    std::vector<ProxyNode> nodes;
    std::optional<std::string> notice;  // see SubscriptionReading
};
// `fetch_remote_config` with the label "订阅", then `read_proxy_updated_at` and `read_subscription` of the text.
Result<FetchedSubscription> fetch_subscription(TransferRegistry& transfers, const std::string& url,
                                               const std::optional<std::string>& proxy_url);

// "http://127.0.0.1:<proxy port>" while the manager holds a route and a core process; otherwise none.
std::optional<std::string> running_proxy_url(const MihomoManager& manager);

// Whether an address from a remote document may be remembered: only https ones are, so a document can never
// move later fetches to an address that can be read or changed on the way.
bool is_https_address(std::string_view url);

}  // namespace pellora
