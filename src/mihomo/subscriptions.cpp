#include "mihomo/subscriptions.h"

#include <cctype>
#include <limits>
#include <unordered_set>
#include <variant>

#include "codec/json_text_writer.h"
#include "codec/strict_json_reader.h"
#include "codec/yaml_values.h"
#include "config/settings_changes.h"
#include "mihomo/foreign_texts.h"
#include "mihomo/subscription_reader.h"
#include "platform/ascii_text.h"
#include "platform/json_errors.h"

namespace pellora {
namespace {

constexpr std::size_t MARKER_LINES = 16;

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

// Why an entry cannot be used, as the notice says it.
struct EntryProblem {
    std::size_t number = 0;  // its position in `proxies`, from 1
    std::string name;        // empty when it has none
    std::string reason;
};

// A scalar that the core's decoder turns into a text: a text, or a number or boolean as written. Null, a list or
// a mapping cannot be one.
std::optional<std::string> scalar_text(const YAML::Node& value) {
    if (!value || !value.IsScalar()) return std::nullopt;
    const YamlValueKind kind = kind_of(value);
    if (kind == YamlValueKind::Null) return std::nullopt;
    return value.Scalar();
}

// The key of a port range that the core reads in place of `port` for entries of this type, so that `port` may
// be left out: hysteria2's port hopping and mieru's port range.
std::optional<std::string_view> port_range_key(std::string_view type) {
    if (type == "hysteria2") return "ports";
    if (type == "mieru") return "port-range";
    return std::nullopt;
}

std::optional<std::uint16_t> port_of_digits(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

// The first port of a range as subscriptions write one: ports and from-to ranges separated by commas
// ("443,20000-30000", "20000-30000", 443). None when the value is no such range.
std::optional<std::uint16_t> first_port_of_range(const YAML::Node& value) {
    if (!value || !value.IsScalar()) return std::nullopt;
    const YamlValueKind kind = kind_of(value);
    if (kind != YamlValueKind::Text && kind != YamlValueKind::Integer) return std::nullopt;
    std::string_view rest = value.Scalar();
    std::optional<std::uint16_t> first;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = trim_white_space(rest.substr(0, comma));
        const std::size_t dash = piece.find('-');
        const auto from = port_of_digits(trim_white_space(piece.substr(0, dash)));
        if (!from) return std::nullopt;
        if (dash != std::string_view::npos && !port_of_digits(trim_white_space(piece.substr(dash + 1))))
            return std::nullopt;
        if (!first) first = from;
        if (comma == std::string_view::npos) return first;
        rest.remove_prefix(comma + 1);
    }
}

// A port as the core's decoder reads it: an integer, or a text of decimal digits, from 0 to 65535.
std::optional<std::uint16_t> port_number(const YAML::Node& value) {
    if (!value || !value.IsScalar()) return std::nullopt;
    const YamlValueKind kind = kind_of(value);
    if (kind == YamlValueKind::Integer) {
        const YamlScalarValue number = scalar_of(value);
        if (number.negative || number.magnitude > 65535) return std::nullopt;
        return static_cast<std::uint16_t>(number.magnitude);
    }
    if (kind != YamlValueKind::Text) return std::nullopt;
    return port_of_digits(value.Scalar());
}

// The entry's node, or why the core could not use it. A name, type or server written as a number becomes its
// text and a port written as a text its number, in `raw` too, so the core reads what the node list shows.
std::variant<ProxyNode, EntryProblem> proxy_node_of(YAML::Node element, std::size_t number) {
    const YAML::Node& entry = element;  // looked up without adding keys
    EntryProblem problem{number, {}, {}};
    if (!entry.IsMap()) {
        problem.reason = "不是键值形式的节点";
        return problem;
    }
    std::optional<std::string> name = scalar_text(entry["name"]);
    if (name) problem.name = *name;
    if (!name) {
        problem.reason = "缺少名称（name）";
        return problem;
    }
    std::optional<std::string> type = scalar_text(entry["type"]);
    if (!type) {
        problem.reason = "缺少类型（type）";
        return problem;
    }
    std::optional<std::string> server = scalar_text(entry["server"]);
    if (!server) {
        problem.reason = "缺少服务器地址（server）";
        return problem;
    }
    const YAML::Node port_value = entry["port"];
    const bool has_port = port_value && kind_of(port_value) != YamlValueKind::Null;
    std::optional<std::uint16_t> port;
    if (has_port) {
        port = port_number(port_value);
        if (!port) {
            problem.reason = "的端口（port）不是 0 到 65535 之间的整数";
            return problem;
        }
    }
    // A port range stands for the port when the core reads one for this type; the node then shows its first port.
    if (const auto range_key = port_range_key(*type)) {
        const YAML::Node range_value = entry[std::string(*range_key)];
        if (range_value && kind_of(range_value) != YamlValueKind::Null) {
            const auto first = first_port_of_range(range_value);
            if (!first) {
                problem.reason = "的端口范围（" + std::string(*range_key) + "）不是有效的端口或端口范围";
                return problem;
            }
            // mieru takes one or the other, and refuses the whole configuration for an entry with both.
            if (port && *type == "mieru") {
                problem.reason = "同时写了端口（port）和端口范围（port-range），只能写其中一个";
                return problem;
            }
            if (!port) port = first;
        }
        if (!port) {
            problem.reason = "缺少端口（port 或 " + std::string(*range_key) + "）";
            return problem;
        }
    }
    if (!port) {
        problem.reason = "缺少端口（port）";
        return problem;
    }
    look_through_unknown_tags(element);
    if (has_repeated_key(element)) {
        problem.reason = "含重复的键";
        return problem;
    }
    for (const char* key : {"name", "type", "server"}) {
        YAML::Node value = element[key];
        if (kind_of(value) == YamlValueKind::Text) continue;
        const std::string text = value.Scalar();
        value = text;
        value.SetTag("!");
    }
    if (has_port && kind_of(port_value) != YamlValueKind::Integer) {
        YAML::Node value = element["port"];
        value = std::to_string(*port);
        value.SetTag("?");
    }
    element.SetTag("");
    return ProxyNode{std::move(*name), std::move(*type), std::move(*server), *port, flat_value_of(element)};
}

// Names the core gives to its own proxies and the one group Pellora writes: a node cannot have them either.
constexpr std::string_view RESERVED_NAMES[] = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE", "Manual"};

// The entry as the notice names it: its position, and its name in quotes when it has one (a long one cut short).
std::string entry_label(std::size_t number, std::string_view name) {
    std::string label = "第 " + std::to_string(number) + " 个节点";
    if (name.empty()) return label;
    constexpr std::size_t SHOWN = 60;
    std::string shown(name.substr(0, SHOWN));
    if (name.size() > SHOWN) {
        while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
        if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
        shown += "…";
    }
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return label + "“" + shown + "”";
}

// How many cases a notice spells out; the rest are counted.
constexpr std::size_t NAMED_IN_NOTICE = 3;

template <class Item, class Describe>
std::string listed(const std::vector<Item>& items, Describe describe) {
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < NAMED_IN_NOTICE; ++i) {
        if (i > 0) text += "；";
        text += describe(items[i]);
    }
    if (items.size() > NAMED_IN_NOTICE) text += "等";
    return text;
}

std::string problem_text(const EntryProblem& problem) {
    return entry_label(problem.number, problem.name) + problem.reason;
}

struct Renamed {
    std::size_t number;
    std::string from;
    std::string to;
};

// Gives each node whose name an earlier node or the core already uses the first free "<name> (k)", in `raw` too.
std::vector<Renamed> make_names_unique(std::vector<ProxyNode>& nodes, const std::vector<std::size_t>& numbers) {
    std::unordered_set<std::string> taken;
    taken.reserve(nodes.size() + std::size(RESERVED_NAMES));
    for (std::string_view reserved : RESERVED_NAMES) taken.emplace(reserved);
    bool repeated = false;
    for (const ProxyNode& node : nodes) repeated |= !taken.insert(node.name).second;
    if (!repeated) return {};

    // Every name of the document stays taken, so a suffix never lands on a later entry's own name.
    std::unordered_set<std::string> used;
    used.reserve(nodes.size());
    for (std::string_view reserved : RESERVED_NAMES) used.emplace(reserved);
    std::vector<Renamed> renamed;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        ProxyNode& node = nodes[i];
        if (used.insert(node.name).second) continue;
        std::string candidate;
        for (std::size_t k = 2;; ++k) {
            candidate = node.name + " (" + std::to_string(k) + ")";
            if (!taken.count(candidate)) break;
        }
        taken.insert(candidate);
        used.insert(candidate);
        renamed.push_back({numbers[i], node.name, candidate});
        YAML::Node entry = yaml_node_of(node.raw);
        entry["name"] = yaml_text(candidate);
        node.raw = flat_value_of(entry);
        node.name = std::move(candidate);
    }
    return renamed;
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
    RETURN_IF_ERROR(address);
    auto direct = build_http_client(transfers, std::nullopt);
    RETURN_IF_ERROR(direct);
    std::optional<HttpClient> proxied;
    if (proxy_url) {
        auto client = build_http_client(transfers, proxy_url);
        RETURN_IF_ERROR(client);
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

Result<SubscriptionReading> read_subscription(const std::string& text) {
    SubscriptionReading reading;
    std::vector<std::size_t> numbers;  // each node's position in `proxies`
    std::vector<EntryProblem> left_out;
    // Each entry becomes a node as soon as it is read, so no tree of the whole list is ever held.
    SubscriptionDocumentShape shape;
    auto read = read_subscription_proxies(
        text, SUBSCRIPTION_LIMITS,
        [&](const YAML::Node& element, std::size_t number) -> Status {
            auto node = proxy_node_of(element, number);
            if (auto* problem = std::get_if<EntryProblem>(&node)) {
                left_out.push_back(std::move(*problem));
            } else {
                reading.nodes.push_back(std::move(std::get<ProxyNode>(node)));
                numbers.push_back(number);
            }
            return {};
        },
        &shape);
    if (!read) {
        if (shape.yaml_fault && !names_subscription_keys(text)) return Error{not_a_subscription_notice(text, true)};
        return std::move(read).take_error();
    }
    const bool listed_nodes = read.value() && read.value()->IsSequence();
    if ((!listed_nodes || (reading.nodes.empty() && left_out.empty())) && shape.has_proxy_providers)
        return Error{SUBSCRIPTION_FORMAT_PREFIX +
                     "订阅的节点只在代理集（proxy-providers）里，Pellora 只读取直接列在 proxies 下的节点；"
                     "请换用直接列出节点的订阅链接（在订阅转换中选择 Clash 格式并不使用代理集）"};
    if (!listed_nodes) return Error{not_a_subscription_notice(text, shape.top_level_text)};
    if (reading.nodes.empty() && left_out.empty()) return Error{"订阅没有可用节点"};
    if (reading.nodes.empty())
        return Error{SUBSCRIPTION_FORMAT_PREFIX + "订阅中的 " + std::to_string(left_out.size()) +
                     " 个节点都无法使用：" + listed(left_out, problem_text) + "。请检查订阅内容，或联系订阅提供者修正"};

    std::vector<std::string> notices;
    const std::vector<Renamed> renamed = make_names_unique(reading.nodes, numbers);
    if (!renamed.empty())
        notices.push_back("有 " + std::to_string(renamed.size()) +
                          " 个节点与其他节点或代理核心保留的名称重名，已在名称后加序号区分：" +
                          listed(renamed, [](const Renamed& item) {
                              return entry_label(item.number, item.from) + "改名为“" + item.to + "”";
                          }));
    if (!left_out.empty())
        notices.push_back("已跳过 " + std::to_string(left_out.size()) + " 个无法使用的节点：" +
                          listed(left_out, problem_text) + "；其余 " + std::to_string(reading.nodes.size()) +
                          " 个节点可以使用，如需被跳过的节点，请联系订阅提供者修正");
    if (!notices.empty()) {
        std::string notice;
        for (const std::string& part : notices) notice += (notice.empty() ? "" : "。") + part;
        reading.notice = std::move(notice);
    }
    return reading;
}

Result<std::vector<ProxyNode>> parse_subscription(const std::string& text) {
    auto reading = read_subscription(text);
    RETURN_IF_ERROR(reading);
    return std::move(reading.value().nodes);
}

Result<ManagedBootstrapConfig> parse_bootstrap_config(std::string_view text) {
    text = without_byte_order_marks(text);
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
            case 1:
                config.subscription_url = *read.value();
                has_subscription = true;
                break;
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
    RETURN_IF_ERROR(text);
    auto reading = read_subscription(text.value());
    RETURN_IF_ERROR(reading);
    return FetchedSubscription{read_proxy_updated_at(text.value()), std::move(reading.value().nodes),
                               std::move(reading.value().notice)};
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
