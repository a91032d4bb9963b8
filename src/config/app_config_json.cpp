#include "config/app_config_json.h"

#include <functional>
#include <limits>
#include <span>

#include "codec/json_text_writer.h"
#include "codec/strict_json_reader.h"
#include "platform/json_errors.h"

namespace pellora {
namespace {

using Kind = JsonDocumentValue::Kind;

// ---- reading ----

Error invalid_type(const JsonDocumentValue& value, std::string_view expected) {
    return Error{invalid_type_message(value.describe(), expected)};
}

Result<bool> read_boolean(const JsonDocumentValue& value) {
    if (value.kind != Kind::Boolean) return invalid_type(value, "a boolean");
    return value.boolean;
}

Result<double> read_number(const JsonDocumentValue& value) {
    switch (value.kind) {
        case Kind::Unsigned: return static_cast<double>(value.unsigned_number);
        case Kind::Signed: return static_cast<double>(value.signed_number);
        case Kind::Float: return value.float_number;
        default: return invalid_type(value, "f64");
    }
}

Result<std::uint16_t> read_port(const JsonDocumentValue& value) {
    if (value.kind == Kind::Unsigned) {
        if (value.unsigned_number > std::numeric_limits<std::uint16_t>::max())
            return Error{"invalid value: integer `" + std::to_string(value.unsigned_number) + "`, expected u16"};
        return static_cast<std::uint16_t>(value.unsigned_number);
    }
    if (value.kind == Kind::Signed)
        return Error{"invalid value: integer `" + std::to_string(value.signed_number) + "`, expected u16"};
    return invalid_type(value, "u16");
}

Result<std::string> read_text(const JsonDocumentValue& value) {
    if (value.kind != Kind::String) return invalid_type(value, "a string");
    return value.text;
}

Result<AiSiteId> read_site_id(const JsonDocumentValue& value) {
    if (value.kind != Kind::String) return invalid_type(value, "a string");
    return parse_ai_site_id(value.text);
}

template <class T>
using Reader = Result<T> (*)(const JsonDocumentValue&);

template <class T>
Status read_into(const JsonDocumentValue& value, Reader<T> reader, T& target) {
    auto result = reader(value);
    if (!result) return std::move(result).take_error();
    target = std::move(result).value();
    return {};
}

template <class T>
Status read_optional(const JsonDocumentValue& value, Reader<T> reader, std::optional<T>& target) {
    if (value.kind == Kind::Null) {
        target.reset();
        return {};
    }
    T read{};
    if (Status status = read_into(value, reader, read); !status) return status;
    target = std::move(read);
    return {};
}

template <class T>
Status read_list(const JsonDocumentValue& value, Reader<T> reader, std::vector<T>& target) {
    if (value.kind != Kind::Array) return invalid_type(value, "a sequence");
    target.clear();
    target.reserve(value.elements.size());
    for (const auto& element : value.elements) {
        auto result = reader(element);
        if (!result) return std::move(result).take_error();
        target.push_back(std::move(result).value());
    }
    return {};
}

// One key of a record: whether its absence fails the document, and how its value is read.
struct Field {
    std::string_view key;
    bool required;
    std::function<Status(const JsonDocumentValue&)> read;
};

// Reads a record object key by key: repeated keys fail, unknown keys are skipped with their value, missing
// required keys fail after the closing brace. Fields not given keep the target's preset (their absent value).
Status read_record(const JsonDocumentValue& value, std::string_view record, std::span<const Field> fields) {
    if (value.kind != Kind::Object) return invalid_type(value, "struct " + std::string(record));
    if (const std::string* repeated = value.repeated_key()) return Error{"duplicate field `" + *repeated + "`"};
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, member] : value.members) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key) continue;
            if (Status status = fields[i].read(member); !status) return status;
            seen[i] = true;
            break;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) return Error{missing_field_message(fields[i].key)};
    }
    return {};
}

Result<YAML::Node> read_yaml_value(const JsonDocumentValue& value);

Result<YAML::Node> read_yaml_mapping(const JsonDocumentValue& value) {
    if (value.kind != Kind::Object) return invalid_type(value, "a YAML mapping");
    if (const std::string* repeated = value.repeated_key())
        return Error{"duplicate entry with key \"" + *repeated + "\""};
    YAML::Node mapping(YAML::NodeType::Map);
    for (const auto& [key, member] : value.members) {
        auto converted = read_yaml_value(member);
        if (!converted) return converted;
        // Keys are unique (checked above), so appending keeps document order.
        mapping.force_insert(yaml_text(key), converted.value());
    }
    return mapping;
}

Result<YAML::Node> read_yaml_value(const JsonDocumentValue& value) {
    switch (value.kind) {
        case Kind::Null: return yaml_null();
        case Kind::Boolean: return yaml_boolean(value.boolean);
        case Kind::Unsigned: return yaml_unsigned(value.unsigned_number);
        case Kind::Signed: return yaml_signed(value.signed_number);
        case Kind::Float: return yaml_float(value.float_number);
        case Kind::String: return yaml_text(value.text);
        case Kind::Array: {
            YAML::Node list(YAML::NodeType::Sequence);
            for (const auto& element : value.elements) {
                auto converted = read_yaml_value(element);
                if (!converted) return converted;
                list.push_back(converted.value());
            }
            return list;
        }
        case Kind::Object: return read_yaml_mapping(value);
    }
    return yaml_null();
}

Result<YamlMapping> read_raw(const JsonDocumentValue& value) {
    auto mapping = read_yaml_mapping(value);
    if (!mapping) return std::move(mapping).take_error();
    YamlMapping raw;
    // A freshly built tree is shared with nobody, so it can be taken without another copy.
    static_cast<YAML::Node&>(raw).reset(mapping.value());
    return raw;
}

Result<WindowState> read_window_state(const JsonDocumentValue& value) {
    WindowState window;
    const Field fields[] = {
        {"width", true, [&](auto& v) { return read_into<double>(v, read_number, window.width); }},
        {"height", true, [&](auto& v) { return read_into<double>(v, read_number, window.height); }},
        {"x", false, [&](auto& v) { return read_optional<double>(v, read_number, window.x); }},
        {"y", false, [&](auto& v) { return read_optional<double>(v, read_number, window.y); }},
        {"monitorName", false, [&](auto& v) { return read_optional<std::string>(v, read_text, window.monitor_name); }},
        {"edge", true, [&](auto& v) { return read_into<std::string>(v, read_text, window.edge); }},
        {"edgeHidden", true, [&](auto& v) { return read_into<bool>(v, read_boolean, window.edge_hidden); }},
        {"pinned", true, [&](auto& v) { return read_into<bool>(v, read_boolean, window.pinned); }},
    };
    if (Status status = read_record(value, "WindowState", fields); !status) return std::move(status).take_error();
    return window;
}

Result<ProxyNode> read_proxy_node(const JsonDocumentValue& value) {
    ProxyNode node;
    const Field fields[] = {
        {"name", true, [&](auto& v) { return read_into<std::string>(v, read_text, node.name); }},
        {"nodeType", true, [&](auto& v) { return read_into<std::string>(v, read_text, node.node_type); }},
        {"server", true, [&](auto& v) { return read_into<std::string>(v, read_text, node.server); }},
        {"port", true, [&](auto& v) { return read_into<std::uint16_t>(v, read_port, node.port); }},
        {"raw", false, [&](auto& v) { return read_into<YamlMapping>(v, read_raw, node.raw); }},
    };
    if (Status status = read_record(value, "ProxyNode", fields); !status) return std::move(status).take_error();
    return node;
}

Result<UsageEvent> read_usage_event(const JsonDocumentValue& value) {
    UsageEvent event;
    const Field fields[] = {
        {"siteId", true, [&](auto& v) { return read_into<AiSiteId>(v, read_site_id, event.site_id); }},
        {"at", true, [&](auto& v) { return read_into<std::string>(v, read_text, event.at); }},
    };
    if (Status status = read_record(value, "UsageEvent", fields); !status) return std::move(status).take_error();
    return event;
}

Result<PersistedMihomoRoute> read_route(const JsonDocumentValue& value) {
    PersistedMihomoRoute route;
    const Field fields[] = {
        {"proxyPort", true, [&](auto& v) { return read_into<std::uint16_t>(v, read_port, route.proxy_port); }},
        {"controllerPort", true,
         [&](auto& v) { return read_into<std::uint16_t>(v, read_port, route.controller_port); }},
        {"secret", true, [&](auto& v) { return read_into<std::string>(v, read_text, route.secret); }},
    };
    if (Status status = read_record(value, "PersistedMihomoRoute", fields); !status)
        return std::move(status).take_error();
    return route;
}

// ---- writing ----

struct WriteOptions {
    bool skip_unwritable_keys = false;
};

Status write_yaml_value(JsonTextWriter& out, const YAML::Node& node, const WriteOptions& options);

// A mapping key as JSON object key text; none when it is to be skipped.
Result<std::optional<std::string>> yaml_key_text(const YAML::Node& key, const WriteOptions& options) {
    auto refuse = [&](const char* message) -> Result<std::optional<std::string>> {
        if (options.skip_unwritable_keys) return std::optional<std::string>();
        return Error{message};
    };
    switch (yaml_value_kind(key)) {
        case YamlValueKind::Text: return std::optional<std::string>(key.Scalar());
        case YamlValueKind::Boolean:
            return std::optional<std::string>(yaml_scalar_value(key).boolean ? "true" : "false");
        case YamlValueKind::Integer: {
            YamlScalarValue value = yaml_scalar_value(key);
            std::string digits = value.negative ? std::to_string(static_cast<std::int64_t>(value.magnitude))
                                                : std::to_string(value.magnitude);
            return std::optional<std::string>(std::move(digits));
        }
        case YamlValueKind::Float: {
            double number = yaml_scalar_value(key).number;
            if (!std::isfinite(number)) return refuse("float key must be finite (got NaN or +/-inf)");
            return std::optional<std::string>(json_number_text(number));
        }
        default: return refuse("key must be a string");
    }
}

Status write_yaml_mapping(JsonTextWriter& out, const YAML::Node& mapping, const WriteOptions& options) {
    out.begin_object();
    for (const auto& entry : mapping) {
        auto key = yaml_key_text(entry.first, options);
        if (!key) return std::move(key).take_error();
        if (!key.value()) continue;
        out.key(*key.value());
        if (Status status = write_yaml_value(out, entry.second, options); !status) return status;
    }
    out.end_object();
    return {};
}

Status write_untagged(JsonTextWriter& out, const YAML::Node& node, YamlValueKind kind, const WriteOptions& options) {
    switch (kind) {
        case YamlValueKind::Null: out.null(); return {};
        case YamlValueKind::Boolean: out.boolean(yaml_scalar_value(node).boolean); return {};
        case YamlValueKind::Integer: {
            YamlScalarValue value = yaml_scalar_value(node);
            if (value.negative) out.signed_integer(static_cast<std::int64_t>(value.magnitude));
            else out.unsigned_integer(value.magnitude);
            return {};
        }
        case YamlValueKind::Float: out.number(yaml_scalar_value(node).number); return {};
        case YamlValueKind::Text: out.string(node.Scalar()); return {};
        case YamlValueKind::List:
            out.begin_array();
            for (const auto& element : node) {
                if (Status status = write_yaml_value(out, element, options); !status) return status;
            }
            out.end_array();
            return {};
        case YamlValueKind::Mapping: return write_yaml_mapping(out, node, options);
        case YamlValueKind::Tagged: break;
    }
    return {};
}

Status write_yaml_value(JsonTextWriter& out, const YAML::Node& node, const WriteOptions& options) {
    YamlValueKind kind = yaml_value_kind(node);
    if (kind != YamlValueKind::Tagged) return write_untagged(out, node, kind, options);
    out.begin_object();
    out.key(yaml_tag_text(node));
    YAML::Node untagged = YAML::Clone(node);
    untagged.SetTag("?");
    if (Status status = write_untagged(out, untagged, yaml_value_kind(untagged), options); !status) return status;
    out.end_object();
    return {};
}

void write_optional_text(JsonTextWriter& out, const std::optional<std::string>& text) {
    if (text) out.string(*text);
    else out.null();
}

Status write_document(JsonTextWriter& out, const AppConfig& config, const WriteOptions& options) {
    out.begin_object();
    out.key("firstRunCompleted");
    out.boolean(config.first_run_completed);
    out.key("subscriptionUrl");
    write_optional_text(out, config.subscription_url);
    out.key("proxyUpdatedAt");
    write_optional_text(out, config.proxy_updated_at);
    out.key("bootstrapUrl");
    write_optional_text(out, config.bootstrap_url);

    out.key("nodes");
    out.begin_array();
    for (const ProxyNode& node : config.nodes) {
        out.begin_object();
        out.key("name");
        out.string(node.name);
        out.key("nodeType");
        out.string(node.node_type);
        out.key("server");
        out.string(node.server);
        out.key("port");
        out.unsigned_integer(node.port);
        out.key("raw");
        if (!node.raw.IsDefined() || node.raw.IsNull()) {
            out.begin_object();
            out.end_object();
        } else if (!node.raw.IsMap()) {
            return Error{"raw must be a mapping"};
        } else if (Status status = write_yaml_mapping(out, node.raw, options); !status) {
            return status;
        }
        out.end_object();
    }
    out.end_array();

    out.key("currentNode");
    write_optional_text(out, config.current_node);
    out.key("mihomoRoute");
    if (config.mihomo_route) {
        out.begin_object();
        out.key("proxyPort");
        out.unsigned_integer(config.mihomo_route->proxy_port);
        out.key("controllerPort");
        out.unsigned_integer(config.mihomo_route->controller_port);
        out.key("secret");
        out.string(config.mihomo_route->secret);
        out.end_object();
    } else {
        out.null();
    }

    const WindowState& window = config.window;
    out.key("window");
    out.begin_object();
    out.key("width");
    out.number(window.width);
    out.key("height");
    out.number(window.height);
    out.key("x");
    if (window.x) out.number(*window.x);
    else out.null();
    out.key("y");
    if (window.y) out.number(*window.y);
    else out.null();
    out.key("monitorName");
    write_optional_text(out, window.monitor_name);
    out.key("edge");
    out.string(window.edge);
    out.key("edgeHidden");
    out.boolean(window.edge_hidden);
    out.key("pinned");
    out.boolean(window.pinned);
    out.end_object();

    out.key("currentSite");
    out.string(ai_site_id_text(config.current_site));
    out.key("aiOrder");
    out.begin_array();
    for (AiSiteId id : config.ai_order) out.string(ai_site_id_text(id));
    out.end_array();
    out.key("usageEvents");
    out.begin_array();
    for (const UsageEvent& event : config.usage_events) {
        out.begin_object();
        out.key("siteId");
        out.string(ai_site_id_text(event.site_id));
        out.key("at");
        out.string(event.at);
        out.end_object();
    }
    out.end_array();
    out.key("shortcut");
    write_optional_text(out, config.shortcut);
    out.key("opacity");
    out.number(config.opacity);
    out.key("autostart");
    out.boolean(config.autostart);
    out.key("darkMode");
    out.boolean(config.dark_mode);
    out.end_object();
    return {};
}

Result<std::string> write_text(const AppConfig& config, bool indented, const WriteOptions& options) {
    JsonTextWriter out(indented);
    if (Status status = write_document(out, config, options); !status) return std::move(status).take_error();
    return out.take();
}

}  // namespace

Result<AppConfig> parse_app_config(std::string_view document) {
    auto tree = read_strict_json(document);
    if (!tree) return std::move(tree).take_error();
    AppConfig config;
    const Field fields[] = {
        {"firstRunCompleted", true,
         [&](auto& v) { return read_into<bool>(v, read_boolean, config.first_run_completed); }},
        {"subscriptionUrl", false,
         [&](auto& v) { return read_optional<std::string>(v, read_text, config.subscription_url); }},
        {"proxyUpdatedAt", false,
         [&](auto& v) { return read_optional<std::string>(v, read_text, config.proxy_updated_at); }},
        {"bootstrapUrl", false,
         [&](auto& v) { return read_optional<std::string>(v, read_text, config.bootstrap_url); }},
        {"nodes", true, [&](auto& v) { return read_list<ProxyNode>(v, read_proxy_node, config.nodes); }},
        {"currentNode", false,
         [&](auto& v) { return read_optional<std::string>(v, read_text, config.current_node); }},
        {"mihomoRoute", false,
         [&](auto& v) { return read_optional<PersistedMihomoRoute>(v, read_route, config.mihomo_route); }},
        {"window", true, [&](auto& v) { return read_into<WindowState>(v, read_window_state, config.window); }},
        {"currentSite", true, [&](auto& v) { return read_into<AiSiteId>(v, read_site_id, config.current_site); }},
        {"aiOrder", true, [&](auto& v) { return read_list<AiSiteId>(v, read_site_id, config.ai_order); }},
        {"usageEvents", true,
         [&](auto& v) { return read_list<UsageEvent>(v, read_usage_event, config.usage_events); }},
        {"shortcut", false, [&](auto& v) { return read_optional<std::string>(v, read_text, config.shortcut); }},
        {"opacity", true, [&](auto& v) { return read_into<double>(v, read_number, config.opacity); }},
        {"autostart", true, [&](auto& v) { return read_into<bool>(v, read_boolean, config.autostart); }},
        {"darkMode", false, [&](auto& v) { return read_into<bool>(v, read_boolean, config.dark_mode); }},
    };
    if (Status status = read_record(tree.value(), "AppConfig", fields); !status) return std::move(status).take_error();
    return config;
}

Result<std::string> write_app_config_pretty(const AppConfig& config) { return write_text(config, true, {}); }

nlohmann::ordered_json to_json(const AppConfig& config) {
    auto text = write_text(config, false, WriteOptions{.skip_unwritable_keys = true});
    if (!text) return nullptr;  // only a `raw` that is no mapping at all; never stored
    // Ordered, so a reply keeps the keys in the order the settings are written.
    return nlohmann::ordered_json::parse(text.value(), nullptr, /*allow_exceptions=*/false);
}

void to_json(nlohmann::ordered_json& json, const AppConfig& config) { json = to_json(config); }

}  // namespace pellora
