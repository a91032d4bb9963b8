#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "mihomo/route.h"
#include "platform/http_client.h"
#include "platform/result.h"

// The running core's controller on its loopback port: delay tests of single nodes and of every node, and the
// choice of node in the "Manual" group. Every call blocks the calling thread.
namespace pellora {

// The core limits a delay test to 3000 ms itself; this limit above it only ends requests to a core that accepts
// and never answers, so that no proxy operation can wait for ever.
inline constexpr std::chrono::milliseconds CONTROLLER_TIME_LIMIT{10000};
inline constexpr std::string_view MANUAL_GROUP = "Manual";
// At most this many delay tests are in flight at once.
inline constexpr std::size_t DELAY_TEST_PARALLELISM = 8;

// The plain client for controller calls: no proxy, the safety limit as its total limit.
Result<HttpClient> controller_http_client(TransferRegistry& transfers,
                                          std::chrono::milliseconds time_limit = CONTROLLER_TIME_LIMIT);

// A node name for an address path, byte by byte: ASCII letters, digits and "-._~" stay, every other byte
// becomes "%XX" with upper-case digits.
std::string encode_path_segment(std::string_view name);

// "Mihomo API 返回 404 Not Found: <body>"; a status without a standard phrase shows "<unknown status code>".
std::string controller_error_text(long status, std::string_view body);

// GET /proxies/<node>/delay?timeout=3000&url=<probe>, with the bearer secret only when there is one.
HttpRequest delay_test_request(std::uint16_t controller_port, const std::string& secret, const std::string& probe_url,
                               const std::string& node_name);
// The delay of a finished delay test, or the client's, the controller's or the JSON reader's text.
Result<std::uint64_t> read_delay_answer(const HttpOutcome& outcome);

Result<std::uint64_t> measure_node_delay(const HttpClient& client, std::uint16_t controller_port,
                                         const std::string& secret, const std::string& probe_url,
                                         const std::string& node_name);

// PUT /proxies/Manual {"name": node}: the running core switches without a restart.
Status select_proxy_node(const HttpClient& client, std::uint16_t controller_port, const std::string& secret,
                         const std::string& node_name);

// Delay-tests every node of `config` through the route's controller, at most eight at once, and names the one
// with the smallest delay (of equal delays the one that finished first); none when no node answered.
std::optional<std::string> test_all_nodes(const HttpClient& client, const MihomoRoute& route, const AppConfig& config,
                                          const std::string& probe_url);

}  // namespace pellora
