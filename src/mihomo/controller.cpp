/*
 * Talks to the running core's controller over loopback HTTP. Requests are built here from the
 * controller port, an optional bearer secret and path-encoded node names. They are sent through a
 * client the caller supplies, and each outcome becomes a delay, a success or an error text. The
 * node-wide test builds one delay request per node name, sends them through the client's parallel
 * sender, and keeps the node with the smallest delay.
 */
#include "mihomo/controller.h"

#include <vector>

#include "codec/strict_json_reader.h"
#include "mihomo/probes.h"
#include "platform/json_errors.h"

namespace pellora {
namespace {

std::string controller_base(std::uint16_t controller_port) {
    return "http://127.0.0.1:" + std::to_string(controller_port);
}

void add_secret(HttpRequest& request, const std::string& secret) {
    // An empty secret sends no Authorization header at all, rather than an empty bearer token.
    if (!secret.empty()) request.headers.push_back({"Authorization", "Bearer " + secret});
}

}  // namespace

Result<HttpClient> controller_http_client(TransferRegistry& transfers, std::chrono::milliseconds time_limit) {
    HttpClientOptions options;
    options.total_timeout = time_limit;
    return HttpClient::create(transfers, std::move(options));
}

// Works on bytes, so a multi-byte UTF-8 character becomes one "%XX" per byte. A space (0x20) gives
// high digit 2 and low digit 0, so "HK 01" becomes "HK%2001".
std::string encode_path_segment(std::string_view name) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // The high four bits pick the first digit and the low four the second. Because `c` is
            // unsigned, both indexes stay within 0 to 15.
            encoded += digits[c >> 4];
            encoded += digits[c & 0x0F];
        }
    }
    return encoded;
}

std::string controller_error_text(long status, std::string_view body) {
    std::string text = "代理核心拒绝了请求：" + http_status_text(status);
    // The body follows the details mark only when there is one, so an empty answer shows just the
    // status text.
    if (!body.empty()) text += std::string(HTTP_DETAILS_MARK) + std::string(body);
    return text;
}

HttpRequest delay_test_request(std::uint16_t controller_port, const std::string& secret, const std::string& probe_url,
                               const std::string& node_name) {
    HttpRequest request;
    // The node name is path-encoded, but the probe address is form-encoded as a query value. The
    // timeout of 3000 is the limit the core applies to its own test.
    request.url = controller_base(controller_port) + "/proxies/" + encode_path_segment(node_name) +
                  "/delay?timeout=3000&url=" + form_urlencode(probe_url);
    add_secret(request, secret);
    return request;
}

Result<std::uint64_t> read_delay_answer(const HttpOutcome& outcome) {
    // Checks run in order: transfer failure, non-success status, unreadable JSON, a non-object
    // document, then the delay member. The first failing check gives the error text.
    if (!outcome.ok()) return Error{outcome.error};
    if (!outcome.success_status()) return Error{controller_error_text(outcome.status, outcome.body)};
    auto document = read_strict_json(outcome.body);
    RETURN_IF_ERROR(document);
    const JsonDocumentValue& value = document.value();
    if (value.kind != JsonDocumentValue::Kind::Object)
        return Error{invalid_type_message(value.describe(), "struct DelayResponse")};
    const JsonDocumentValue* delay = nullptr;
    // The loop does not stop at a match, so with a repeated "delay" key the last one wins.
    for (const auto& [key, member] : value.members)
        if (key == "delay") delay = &member;
    if (!delay) return Error{missing_field_message("delay")};
    // Only an unsigned integer is accepted; a negative or fractional delay is reported as a type
    // error.
    if (delay->kind != JsonDocumentValue::Kind::Unsigned) return Error{invalid_type_message(delay->describe(), "u64")};
    return delay->unsigned_number;
}

Result<std::uint64_t> measure_node_delay(const HttpClient& client, std::uint16_t controller_port,
                                         const std::string& secret, const std::string& probe_url,
                                         const std::string& node_name) {
    return read_delay_answer(client.send(delay_test_request(controller_port, secret, probe_url, node_name)));
}

Status select_proxy_node(const HttpClient& client, std::uint16_t controller_port, const std::string& secret,
                         const std::string& node_name) {
    HttpRequest request;
    request.method = "PUT";
    request.url = controller_base(controller_port) + "/proxies/" + std::string(MANUAL_GROUP);
    add_secret(request, secret);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = nlohmann::json{{"name", node_name}}.dump();
    HttpOutcome outcome = client.send(request);
    // Only a transport failure returns the client's own text; any other failure is described by
    // the status.
    if (outcome.failure == HttpFailure::Transport) return Error{outcome.error};
    if (outcome.success_status()) return {};
    // A body that could not be read counts as empty.
    return Error{controller_error_text(outcome.status, outcome.ok() ? outcome.body : std::string())};
}

std::optional<std::string> test_all_nodes(const HttpClient& client, const MihomoRoute& route, const AppConfig& config,
                                          const std::string& probe_url) {
    const std::vector<std::string> names = collect_node_names(config.nodes);
    std::vector<HttpRequest> requests;
    requests.reserve(names.size());
    // Requests keep the order of `names`, so the callback's index maps straight back to
    // `names[index]`.
    for (const auto& name : names)
        requests.push_back(delay_test_request(route.controller_port, route.secret, probe_url, name));

    // Finishing order decides a tie, so only a strictly smaller delay replaces the best so far.
    std::optional<std::string> best;
    // Read only once `best` is set, so the starting zero never wins a comparison.
    std::uint64_t best_delay = 0;
    client.send_all(requests, DELAY_TEST_PARALLELISM, [&](std::size_t index, const HttpOutcome& outcome) {
        auto delay = read_delay_answer(outcome);
        // A node whose test failed is skipped; when every test fails, none is returned.
        if (!delay) return;
        // Finishing delays of 120, 80 and 80 keep the first 80: the second is not strictly
        // smaller.
        if (!best || delay.value() < best_delay) {
            best = names[index];
            best_delay = delay.value();
        }
    });
    return best;
}

}  // namespace pellora
