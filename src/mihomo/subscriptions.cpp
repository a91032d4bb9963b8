#include "mihomo/subscriptions.h"

#include <cctype>
#include <limits>
#include <unordered_set>

#include "codec/json_text_writer.h"
#include "codec/strict_json_reader.h"
#include "codec/yaml_values.h"
#include "config/settings_changes.h"
#include "mihomo/subscription_reader.h"
#include "platform/ascii_text.h"
#include "platform/json_errors.h"

namespace pellora {
namespace {

constexpr std::size_t MARKER_LINES = 16;
const std::string FORMAT_PREFIX = "订阅格式不支持: ";

// A tag of a value's own does not change what the value is.
YamlValueKind kind_of(const YAML::Node& node) {
    YamlValueKind kind = yaml_value_kind(node);
    if (kind != YamlValueKind::Tagged) return kind;
    if (node.IsMap()) return YamlValueKind::Mapping;
    if (node.IsSequence()) return YamlValueKind::List;
    if (node.Tag() == "tag:yaml.org,2002:str") return YamlValueKind::Text;
    YAML::Node untagged = YAML::Clone(node);
    untagged.SetTag("?");
    YamlValueKind resolved = yaml_value_kind(untagged);
    return resolved == YamlValueKind::Tagged ? YamlValueKind::Text : resolved;
}

YamlScalarValue scalar_of(const YAML::Node& node) {
    YAML::Node untagged = YAML::Clone(node);
    if (yaml_value_kind(node) == YamlValueKind::Tagged) untagged.SetTag("?");
    return yaml_scalar_value(untagged);
}

// The proxy core reads a value under a tag it does not know as if the tag were not there: a scalar as its text, a
// list or a mapping as itself. Entries keep what the core reads, so that config.json holds a form that reads back
// the same after a restart.
void look_through_unknown_tags(YAML::Node node) {
    if (yaml_value_kind(node) == YamlValueKind::Tagged) node.SetTag(node.IsScalar() ? "!" : "?");
    if (node.IsSequence()) {
        for (YAML::Node item : node) look_through_unknown_tags(item);
    } else if (node.IsMap()) {
        for (auto entry : node) {
            look_through_unknown_tags(entry.first);
            look_through_unknown_tags(entry.second);
        }
    }
}

// A key as config.json writes it, for the scalar kinds it can write.
std::optional<std::string> stored_key_text(const YAML::Node& key) {
    const YamlScalarValue value = yaml_scalar_value(key);
    switch (yaml_value_kind(key)) {
        case YamlValueKind::Text: return key.Scalar();
        case YamlValueKind::Boolean: return value.boolean ? "true" : "false";
        case YamlValueKind::Integer:
            return value.negative ? std::to_string(static_cast<std::int64_t>(value.magnitude))
                                  : std::to_string(value.magnitude);
        case YamlValueKind::Float: return json_number_text(value.number);
        default: return std::nullopt;  // config.json cannot hold it, and storing the node says so
    }
}

// Whether some mapping in the value holds two keys that config.json would write alike ("port" twice, or 1 and
// "1"): such a config.json could not be read back, and every setting would be lost with it. The core refuses
// repeated keys too.
bool has_repeated_key(const YAML::Node& node) {
    if (node.IsSequence()) {
        for (const YAML::Node& item : node)
            if (has_repeated_key(item)) return true;
        return false;
    }
    if (!node.IsMap()) return false;
    std::unordered_set<std::string> keys;
    for (const auto& entry : node) {
        std::optional<std::string> text = stored_key_text(entry.first);
        if (text && !keys.insert(std::move(*text)).second) return true;
        if (has_repeated_key(entry.second)) return true;
    }
    return false;
}

Result<std::string> required_text(const YAML::Node& element, const std::string& key) {
    const YAML::Node value = element[key];
    if (!value || kind_of(value) != YamlValueKind::Text) return Error{FORMAT_PREFIX + "missing " + key};
    return value.Scalar();
}

Result<ProxyNode> proxy_node_of(YAML::Node element) {
    const YAML::Node& entry = element;  // looked up without adding keys
    if (!entry.IsMap()) return Error{FORMAT_PREFIX + "proxy item is not object"};
    ProxyNode node;
    auto name = required_text(entry, "name");
    if (!name) return std::move(name).take_error();
    auto type = required_text(entry, "type");
    if (!type) return std::move(type).take_error();
    auto server = required_text(entry, "server");
    if (!server) return std::move(server).take_error();

    const YAML::Node port = entry["port"];
    if (!port || kind_of(port) != YamlValueKind::Integer) return Error{FORMAT_PREFIX + "missing port"};
    const YamlScalarValue number = scalar_of(port);
    if (!number.negative && number.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Error{FORMAT_PREFIX + "missing port"};
    if (number.negative || number.magnitude > 65535) return Error{FORMAT_PREFIX + "invalid port"};

    node.name = std::move(name).value();
    node.node_type = std::move(type).value();
    node.server = std::move(server).value();
    node.port = static_cast<std::uint16_t>(number.magnitude);
    look_through_unknown_tags(element);
    if (has_repeated_key(element)) return Error{FORMAT_PREFIX + "节点 " + node.name + " 含重复的键"};
    element.SetTag("");
    node.raw = flat_value_of(element);
    return node;
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

std::string status_failure(std::string_view label, long status) {
    return std::string(label) + "下载失败：服务器暂时不可用（HTTP " + std::to_string(status) + "）";
}

bool retryable_status(long status) { return (status >= 500 && status <= 599) || status == 408 || status == 429; }

// One bootstrap key's value: a text, or (for optional keys) null.
Result<std::optional<std::string>> text_value(const JsonDocumentValue& value, bool nullable) {
    if (value.kind == JsonDocumentValue::Kind::String) return std::optional<std::string>(value.text);
    if (nullable && value.kind == JsonDocumentValue::Kind::Null) return std::optional<std::string>();
    return Error{invalid_type_message(value.describe(), "a string")};
}

}  // namespace


Result<std::string> subscription_request_url(const std::string& url, std::chrono::system_clock::time_point now) {
    auto stamped = with_time_stamp(url, now);
    if (!stamped) return Error{"远程配置地址无效：" + stamped.error()};
    return stamped;
}

Result<HttpClient> build_http_client(TransferRegistry& transfers, const std::optional<std::string>& proxy_url) {
    HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(4);
    options.total_timeout = std::chrono::seconds(12);
    options.user_agent = "PELLORA";
    options.proxy = proxy_url;
    return HttpClient::create(transfers, std::move(options));
}

Result<std::string> fetch_remote_config(TransferRegistry& transfers, const std::string& url, std::string_view label,
                                        const std::optional<std::string>& proxy_url) {
    auto address = subscription_request_url(url, std::chrono::system_clock::now());
    if (!address) return std::move(address).take_error();
    auto direct = build_http_client(transfers, std::nullopt);
    if (!direct) return std::move(direct).take_error();
    std::optional<HttpClient> proxied;
    if (proxy_url) {
        auto client = build_http_client(transfers, proxy_url);
        if (!client) return std::move(client).take_error();
        proxied = std::move(client).value();
    }

    const HttpClient* tries[3] = {&direct.value(), proxied ? &*proxied : &direct.value(), &direct.value()};
    std::string last_failure;
    for (const HttpClient* client : tries) {
        HttpOutcome outcome = client->send({"GET", address.value(), {}, std::nullopt});
        if (outcome.failure == HttpFailure::Transport) {
            last_failure = std::string(label) + "下载失败：网络连接暂时不稳定，已自动重试，请稍后再试";
            continue;
        }
        if (outcome.success_status()) {
            // Another try would only fetch the same oversized document again.
            if (outcome.failure == HttpFailure::TooLarge)
                return Error{std::string(label) + "文件过大：超过 " +
                             std::to_string(client->options().document_limit / (std::size_t{1024} * 1024)) + " MiB"};
            if (!outcome.ok()) {
                last_failure = std::string(label) + "读取失败：网络连接中断，已自动重试，请稍后再试";
                continue;
            }
            return decode_body_text(outcome.body, outcome.header("Content-Type").value_or(""));
        }
        last_failure = status_failure(label, outcome.status);
        if (!retryable_status(outcome.status)) return Error{last_failure};
    }
    return Error{last_failure};
}

std::optional<std::string> read_proxy_updated_at(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t line_number = 0; line_number < MARKER_LINES && start <= text.size(); ++line_number) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view candidate = trim_white_space(line);
        if (candidate.size() >= PROXY_UPDATED_AT_MARKER.size() && candidate.substr(0, PROXY_UPDATED_AT_MARKER.size()) == PROXY_UPDATED_AT_MARKER) {
            std::string_view rest = trim_white_space(candidate.substr(PROXY_UPDATED_AT_MARKER.size()));
            if (!rest.empty()) return std::string(rest);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

Result<std::string> required_string_field(const YAML::Node& element, const std::string& key) {
    return required_text(element, key);
}


Result<std::vector<ProxyNode>> parse_subscription(const std::string& text) {
    std::vector<ProxyNode> nodes;
    // Each entry becomes a node as soon as it is read, so no tree of the whole list is ever held.
    auto read =
        read_subscription_proxies(text, SUBSCRIPTION_LIMITS, [&](const YAML::Node& element, std::size_t) -> Status {
            auto node = proxy_node_of(element);
            if (!node) return std::move(node).take_error();
            nodes.push_back(std::move(node).value());
            return {};
        });
    if (!read) return std::move(read).take_error();
    if (!read.value() || !read.value()->IsSequence()) return Error{FORMAT_PREFIX + "missing proxies"};
    if (nodes.empty()) return Error{"订阅没有可用节点"};
    return nodes;
}

Result<ManagedBootstrapConfig> parse_bootstrap_config(std::string_view text) {
    static constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    while (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) text.remove_prefix(BYTE_ORDER_MARK.size());
    const std::string prefix = "引导配置格式错误：";
    auto document = read_strict_json(text);
    if (!document) return Error{prefix + document.error()};
    const JsonDocumentValue& root = document.value();
    if (root.kind != JsonDocumentValue::Kind::Object)
        return Error{prefix + invalid_type_message(root.describe(), "struct ManagedBootstrapConfig")};

    ManagedBootstrapConfig config;
    bool has_version = false, has_subscription = false;
    bool seen[5] = {};
    static constexpr std::string_view KEYS[5] = {"version", "subscriptionUrl", "nextBootstrapUrl", "message",
                                                 "updatedAt"};
    for (const auto& [key, value] : root.members) {
        int which = -1;
        for (int i = 0; i < 5; ++i)
            if (key == KEYS[i]) which = i;
        if (which < 0) continue;
        if (seen[which]) return Error{std::string(prefix).append("duplicate field `").append(key).append("`")};
        seen[which] = true;
        if (which == 0) {
            if (value.kind != JsonDocumentValue::Kind::Unsigned || value.unsigned_number > 0xFFFFFFFFull)
                return Error{prefix + invalid_type_message(value.describe(), "u32")};
            config.version = static_cast<std::uint32_t>(value.unsigned_number);
            has_version = true;
            continue;
        }
        auto read = text_value(value, which != 1);
        if (!read) return Error{prefix + read.error()};
        switch (which) {
            case 1: config.subscription_url = *read.value(); has_subscription = true; break;
            case 2: config.next_bootstrap_url = read.value(); break;
            case 3: config.message = read.value(); break;
            default: config.updated_at = read.value(); break;
        }
    }
    if (!has_version) return Error{prefix + missing_field_message("version")};
    if (!has_subscription) return Error{prefix + missing_field_message("subscriptionUrl")};
    if (config.version != 1) return Error{"引导配置版本不支持"};
    config.subscription_url = trimmed(config.subscription_url);
    if (config.subscription_url.empty()) return Error{"引导配置缺少订阅链接"};
    if (config.next_bootstrap_url) {
        config.next_bootstrap_url = trimmed(*config.next_bootstrap_url);
        if (config.next_bootstrap_url->empty()) config.next_bootstrap_url.reset();
    }
    return config;
}

Result<FetchedSubscription> fetch_subscription(TransferRegistry& transfers, const std::string& url,
                                               const std::optional<std::string>& proxy_url) {
    auto text = fetch_remote_config(transfers, url, SUBSCRIPTION_LABEL, proxy_url);
    if (!text) return std::move(text).take_error();
    auto nodes = parse_subscription(text.value());
    if (!nodes) return std::move(nodes).take_error();
    return FetchedSubscription{read_proxy_updated_at(text.value()), std::move(nodes).value()};
}

std::optional<std::string> running_proxy_url(const MihomoManager& manager) {
    std::optional<MihomoRoute> route = manager.current_route();
    if (!route || !manager.is_process_alive()) return std::nullopt;
    return "http://127.0.0.1:" + std::to_string(route->proxy_port);
}

bool is_https_address(std::string_view url) {
    std::string_view text = trim_white_space(url);
    static constexpr std::string_view SCHEME = "https://";
    return text.size() > SCHEME.size() && starts_with_ignoring_ascii_case(text, SCHEME);
}

}  // namespace pellora
