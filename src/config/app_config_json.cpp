/*
 * Reads config.json into an AppConfig and writes it back, and also renders the reply value sent to
 * the web UI. Reading hands a strict JSON reader a callback that turns each "nodes" element into a
 * ProxyNode as soon as its object closes, with "raw" already in flat YAML form; the rest is
 * matched key by key against Field tables whose lambdas write into a preset target. Writing
 * streams the whole document through one JsonTextWriter in a fixed key order. WriteOptions choose
 * whether nodes are written, whether unwritable mapping keys fail or are dropped, and whether
 * floats and node entries follow the reply's rendering, which `to_json` and
 * `app_config_reply_text` both use.
 */
#include "config/app_config_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <span>

#include "codec/json_text_writer.h"
#include "codec/strict_json_reader.h"
#include "platform/json_errors.h"
#include "platform/utf8_text.h"

namespace pellora {
namespace {

using Kind = JsonDocumentValue::Kind;

// ---- reading ----

Error invalid_type(const JsonDocumentValue& value, std::string_view expected) {
    // The message names what was found, by the value's own description, and what was wanted.
    return Error{invalid_type_message(value.describe(), expected)};
}

Result<bool> read_boolean(const JsonDocumentValue& value) {
    if (value.kind != Kind::Boolean) return invalid_type(value, "a boolean");
    return value.boolean;
}

// Integers of either sign widen to double, so 430 read as Unsigned gives 430.0; any non-number
// fails with "expected f64".
Result<double> read_number(const JsonDocumentValue& value) {
    switch (value.kind) {
        case Kind::Unsigned: return static_cast<double>(value.unsigned_number);
        case Kind::Signed: return static_cast<double>(value.signed_number);
        case Kind::Float: return value.float_number;
        default: return invalid_type(value, "f64");
    }
}

// An Unsigned value up to 65535 is taken; 70000 fails with "invalid value: integer `70000`,
// expected u16". Any Signed value fails the same way whatever its magnitude, and every other kind,
// floats included, fails as an invalid type.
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

// The type check comes first, so a number gives "invalid type" rather than an unknown-variant
// message.
Result<AiSiteId> read_site_id(const JsonDocumentValue& value) {
    if (value.kind != Kind::String) return invalid_type(value, "a string");
    return parse_ai_site_id(value.text);
}

template <class T>
using Reader = Result<T> (*)(const JsonDocumentValue&);

// The target is assigned only after a successful read, so on failure it keeps its preset.
template <class T>
Status read_into(const JsonDocumentValue& value, Reader<T> reader, T& target) {
    auto result = reader(value);
    RETURN_IF_ERROR(result);
    target = std::move(result).value();
    return {};
}

// JSON null clears the target; anything else is read into a temporary first, so a failed read
// leaves the old value in place.
template <class T>
Status read_optional(const JsonDocumentValue& value, Reader<T> reader, std::optional<T>& target) {
    if (value.kind == Kind::Null) {
        target.reset();
        return {};
    }
    T read{};
    RETURN_IF_ERROR(read_into(value, reader, read));
    target = std::move(read);
    return {};
}

// A non-array fails before the target is touched; otherwise the target is cleared, and on a
// failing element it holds the elements read before it.
template <class T>
Status read_list(const JsonDocumentValue& value, Reader<T> reader, std::vector<T>& target) {
    if (value.kind != Kind::Array) return invalid_type(value, "a sequence");
    target.clear();
    target.reserve(value.elements.size());
    for (const auto& element : value.elements) {
        auto result = reader(element);
        RETURN_IF_ERROR(result);
        target.push_back(std::move(result).value());
    }
    return {};
}

// One key of a record: whether its absence fails the document, and how its value is read.
struct Field {
    std::string_view key;
    bool required;
    // The lambdas capture the record being filled by reference, so a Field array must not outlive
    // the local it writes into.
    std::function<Status(const JsonDocumentValue&)> read;
};

// Reads a record object key by key: repeated keys fail, unknown keys are skipped with their value, missing
// required keys fail after the closing brace. Fields not given keep the target's preset (their absent value).
Status read_record(const JsonDocumentValue& value, std::string_view record, std::span<const Field> fields) {
    // Errors come in a fixed order: the wrong kind, then a repeated key (before any member is
    // read, even if every value is valid), then the first failing member in document order, then
    // the first missing required key in table order.
    if (value.kind != Kind::Object) return invalid_type(value, "struct " + std::string(record));
    if (const std::string* repeated = value.repeated_key()) return Error{"duplicate field `" + *repeated + "`"};
    // Marks, parallel to `fields`, which table entries were given.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, member] : value.members) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key) continue;
            RETURN_IF_ERROR(fields[i].read(member));
            seen[i] = true;
            // Only the first table entry with this key is read.
            break;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) return Error{missing_field_message(fields[i].key)};
    }
    return {};
}

Result<FlatValue> read_raw(const JsonDocumentValue& value) {
    if (value.flat) {
        // A repeated key inside the node's mapping fails the node, quoting that key.
        if (value.flat->repeated_key) return Error{"duplicate entry with key \"" + *value.flat->repeated_key + "\""};
        // Read once, so the value is taken rather than copied.
        return std::move(value.flat->value);
    }
    // The reader takes every object under "raw" straight into its YAML form: anything else is not a mapping.
    return invalid_type(value, "a YAML mapping");
}

// Width, height, edge, edgeHidden and pinned must be present; x, y and monitorName may be absent
// or null, and then stay empty.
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
    RETURN_IF_ERROR(read_record(value, "WindowState", fields));
    return window;
}

// `read_record` for one stored node, spelled out: thousands are read at once. Fails as `read_record` would, in
// the same order. The texts are copied out of the node's tree, which is dropped as soon as the node is read.
Status read_proxy_node_into(const JsonDocumentValue& value, ProxyNode& node) {
    // Unknown keys leave `status` at success and are skipped. "raw" sets no flag, so a node
    // without it keeps an empty `raw`. The missing-field checks follow name, nodeType, server,
    // port, matching the order a Field table would use.
    if (value.kind != Kind::Object) return invalid_type(value, "struct ProxyNode");
    if (const std::string* repeated = value.repeated_key()) return Error{"duplicate field `" + *repeated + "`"};
    bool name = false, node_type = false, server = false, port = false;
    for (const auto& [key, member] : value.members) {
        Status status;
        if (key == "name") {
            status = read_into<std::string>(member, read_text, node.name);
            name = true;
        } else if (key == "nodeType") {
            status = read_into<std::string>(member, read_text, node.node_type);
            node_type = true;
        } else if (key == "server") {
            status = read_into<std::string>(member, read_text, node.server);
            server = true;
        } else if (key == "port") {
            status = read_into<std::uint16_t>(member, read_port, node.port);
            port = true;
        } else if (key == "raw") {
            status = read_into<FlatValue>(member, read_raw, node.raw);
        }
        // Checked after each member, so the first failing member in document order is the one
        // reported.
        RETURN_IF_ERROR(status);
    }
    if (!name) return Error{missing_field_message("name")};
    if (!node_type) return Error{missing_field_message("nodeType")};
    if (!server) return Error{missing_field_message("server")};
    if (!port) return Error{missing_field_message("port")};
    return {};
}

// Used by `read_list` for the nodes still left in the tree after the early reading.
Result<ProxyNode> read_proxy_node(const JsonDocumentValue& value) {
    ProxyNode node;
    RETURN_IF_ERROR(read_proxy_node_into(value, node));
    return node;
}

// Both keys are required; siteId must be one of the known site texts.
Result<UsageEvent> read_usage_event(const JsonDocumentValue& value) {
    UsageEvent event;
    const Field fields[] = {
        {"siteId", true, [&](auto& v) { return read_into<AiSiteId>(v, read_site_id, event.site_id); }},
        {"at", true, [&](auto& v) { return read_into<std::string>(v, read_text, event.at); }},
    };
    RETURN_IF_ERROR(read_record(value, "UsageEvent", fields));
    return event;
}

// All three keys are required and null for the record itself is handled by the caller's
// `read_optional`.
Result<PersistedMihomoRoute> read_route(const JsonDocumentValue& value) {
    PersistedMihomoRoute route;
    const Field fields[] = {
        {"proxyPort", true, [&](auto& v) { return read_into<std::uint16_t>(v, read_port, route.proxy_port); }},
        {"controllerPort", true,
         [&](auto& v) { return read_into<std::uint16_t>(v, read_port, route.controller_port); }},
        {"secret", true, [&](auto& v) { return read_into<std::string>(v, read_text, route.secret); }},
    };
    RETURN_IF_ERROR(read_record(value, "PersistedMihomoRoute", fields));
    return route;
}

// ---- writing ----

struct WriteOptions {
    // True drops a mapping entry whose key cannot become a JSON key, value included; false fails
    // the whole write on it.
    bool skip_unwritable_keys = false;
    bool nodes = true;  // else "nodes" is written as an empty list
    bool reply = false;  // the text of the reply value (see `to_json`), not config.json's
};

Status write_flat_value(JsonTextWriter& out, FlatView value, const WriteOptions& options);

// A mapping key as JSON object key text; none when it is to be skipped.
Result<std::optional<std::string>> flat_key_text(FlatView key, const WriteOptions& options) {
    auto refuse = [&](const char* message) -> Result<std::optional<std::string>> {
        if (options.skip_unwritable_keys) return std::optional<std::string>();
        return Error{message};
    };
    switch (key.tagged_kind()) {
        case YamlValueKind::Text: return std::optional<std::string>(key.text());
        case YamlValueKind::Boolean: return std::optional<std::string>(key.scalar().boolean ? "true" : "false");
        case YamlValueKind::Integer: {
            YamlScalarValue value = key.scalar();
            std::string digits = value.negative ? std::to_string(static_cast<std::int64_t>(value.magnitude))
                                                : std::to_string(value.magnitude);
            return std::optional<std::string>(std::move(digits));
        }
        case YamlValueKind::Float: {
            double number = key.scalar().number;
            if (!std::isfinite(number)) return refuse("float key must be finite (got NaN or +/-inf)");
            return std::optional<std::string>(json_number_text(number));
        }
        default: return refuse("key must be a string");
    }
}

// A mapping's items alternate key and value, so each pass advances twice and assumes an even item
// count; a skipped key's `continue` also passes over its value. Untagged text keys take the short
// path without `flat_key_text`.
Status write_flat_mapping(JsonTextWriter& out, FlatView mapping, const WriteOptions& options) {
    out.begin_object();
    for (auto at = mapping.begin(), stop = mapping.end(); at != stop; ++at) {
        const FlatView key_value = *at;
        ++at;
        if (key_value.kind() == YamlValueKind::Text && !key_value.tagged()) {
            out.key(key_value.text());
        } else {
            auto key = flat_key_text(key_value, options);
            RETURN_IF_ERROR(key);
            if (!key.value()) continue;
            out.key(*key.value());
        }
        RETURN_IF_ERROR(write_flat_value(out, *at, options));
    }
    out.end_object();
    return {};
}

// Lists and mappings recurse through `write_flat_value`, so tags nested at any depth are written
// too.
Status write_untagged(JsonTextWriter& out, FlatView value, const WriteOptions& options) {
    switch (value.kind()) {
        case YamlValueKind::Null: out.null(); return {};
        case YamlValueKind::Boolean: out.boolean(value.scalar().boolean); return {};
        case YamlValueKind::Integer: {
            YamlScalarValue number = value.scalar();
            if (number.negative) out.signed_integer(static_cast<std::int64_t>(number.magnitude));
            else out.unsigned_integer(number.magnitude);
            return {};
        }
        case YamlValueKind::Float: out.number(value.scalar().number); return {};
        case YamlValueKind::Text: out.string(value.text()); return {};
        case YamlValueKind::List:
            out.begin_array();
            for (FlatView element : value) {
                RETURN_IF_ERROR(write_flat_value(out, element, options));
            }
            out.end_array();
            return {};
        case YamlValueKind::Mapping: return write_flat_mapping(out, value, options);
        case YamlValueKind::Tagged: break;
    }
    return {};
}

// A tagged value becomes a one-key object whose key is the tag text and whose value is the
// untagged value.
Status write_flat_value(JsonTextWriter& out, FlatView value, const WriteOptions& options) {
    if (!value.tagged()) return write_untagged(out, value, options);
    out.begin_object();
    out.key(value.tag());
    RETURN_IF_ERROR(write_untagged(out, value, options));
    out.end_object();
    return {};
}

// ---- the reply value ----

// A text as the written document would read back: bytes that are not UTF-8 become U+FFFD.
std::string reply_text(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    return nlohmann::json::parse(json_string_text(text)).get<std::string>();
}

nlohmann::ordered_json reply_untagged(FlatView value);

// A node entry's value as `write_flat_value` writes it, keys config.json cannot hold left out.
nlohmann::ordered_json reply_value(FlatView value) {
    if (!value.tagged()) return reply_untagged(value);
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object[reply_text(value.tag())] = reply_untagged(value);
    return object;
}

// Non-finite floats and every kind without a case become null. In a mapping, unwritable keys are
// skipped, and a key repeated (for instance 1 and "1") keeps its first place while the later value
// overwrites the earlier.
nlohmann::ordered_json reply_untagged(FlatView value) {
    switch (value.kind()) {
        case YamlValueKind::Boolean: return value.scalar().boolean;
        case YamlValueKind::Integer: {
            const YamlScalarValue number = value.scalar();
            if (number.negative) return static_cast<std::int64_t>(number.magnitude);
            return number.magnitude;
        }
        case YamlValueKind::Float: {
            const double number = value.scalar().number;
            if (!std::isfinite(number)) return nullptr;
            return number;
        }
        case YamlValueKind::Text: return reply_text(value.text());
        case YamlValueKind::List: {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            list.get_ref<nlohmann::ordered_json::array_t&>().reserve(value.size());
            for (FlatView element : value) list.push_back(reply_value(element));
            return list;
        }
        case YamlValueKind::Mapping: {
            nlohmann::ordered_json object = nlohmann::ordered_json::object();
            object.get_ref<nlohmann::ordered_json::object_t&>().reserve(value.size());
            for (auto at = value.begin(), stop = value.end(); at != stop; ++at) {
                const FlatView key_value = *at;
                ++at;
                auto key = flat_key_text(key_value, WriteOptions{.skip_unwritable_keys = true});
                // With skipping on no error is expected; both an error and a skipped key drop the
                // entry.
                if (!key || !key.value()) continue;
                object[reply_text(*key.value())] = reply_value(*at);
            }
            return object;
        }
        default: return nullptr;
    }
}

// ---- the reply value's text ----

// A float as nlohmann::json writes it (1e+16 where config.json has 1e16); null when not finite.
void write_reply_float(JsonTextWriter& out, double value) { out.value_text(nlohmann::ordered_json(value).dump()); }

// Whether a mapping's entries can be written one by one as the reply value holds them: every key a plain text in
// UTF-8, none twice (the value keeps one entry per key: the first one's place with the last one's value).
bool keys_written_as_they_are(FlatView mapping) {
    constexpr std::size_t FEW = 32;
    std::array<std::string_view, FEW> keys;
    std::size_t counted = 0;
    for (auto at = mapping.begin(), stop = mapping.end(); at != stop; ++at) {
        const FlatView key = *at;
        ++at;
        // Non-text or tagged keys need `flat_key_text` and the merging of repeats, which only the
        // value path does.
        if (counted == FEW || key.kind() != YamlValueKind::Text || key.tagged()) return false;
        const std::string_view text = key.text();
        if (std::find(keys.begin(), keys.begin() + counted, text) != keys.begin() + counted) return false;
        if (!is_valid_utf8(text)) return false;
        keys[counted++] = text;
    }
    return true;
}

void write_reply_value(JsonTextWriter& out, FlatView value);

// `reply_untagged` written as text. Strings need no repair first: the writer replaces invalid UTF-8 as
// `reply_text` does. The rare mapping whose keys do not pass as they are is built as a value and dumped.
void write_reply_untagged(JsonTextWriter& out, FlatView value) {
    switch (value.kind()) {
        case YamlValueKind::Boolean: out.boolean(value.scalar().boolean); return;
        case YamlValueKind::Integer: {
            const YamlScalarValue number = value.scalar();
            if (number.negative)
                out.signed_integer(static_cast<std::int64_t>(number.magnitude));
            else
                out.unsigned_integer(number.magnitude);
            return;
        }
        case YamlValueKind::Float: write_reply_float(out, value.scalar().number); return;
        case YamlValueKind::Text: out.string(value.text()); return;
        case YamlValueKind::List:
            out.begin_array();
            for (FlatView element : value) write_reply_value(out, element);
            out.end_array();
            return;
        case YamlValueKind::Mapping:
            if (!keys_written_as_they_are(value)) {
                // The replace handler turns invalid UTF-8 in the built value into U+FFFD instead
                // of throwing during the dump.
                out.value_text(reply_untagged(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
                return;
            }
            out.begin_object();
            for (auto at = value.begin(), stop = value.end(); at != stop; ++at) {
                // Safe only because `keys_written_as_they_are` checked that every key is untagged
                // text.
                out.key((*at).text());
                ++at;
                write_reply_value(out, *at);
            }
            out.end_object();
            return;
        default: out.null(); return;
    }
}

// The tag text is written without repair, relying on the writer's own UTF-8 replacement.
void write_reply_value(JsonTextWriter& out, FlatView value) {
    if (!value.tagged()) return write_reply_untagged(out, value);
    out.begin_object();
    out.key(value.tag());
    write_reply_untagged(out, value);
    out.end_object();
}

// config.json uses the writer's number text; the reply uses nlohmann's, so the reply text agrees
// with the value `to_json` builds.
void write_number(JsonTextWriter& out, double value, const WriteOptions& options) {
    if (options.reply)
        write_reply_float(out, value);
    else
        out.number(value);
}

void write_optional_text(JsonTextWriter& out, const std::optional<std::string>& text) {
    if (text) out.string(*text);
    else out.null();
}

// Keys are written in one fixed order, the same names the reader's Field tables accept, so the
// written document reads back. A node whose `raw` is no mapping fails the whole write midway.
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
    // The empty list lets the one loop serve both cases: with `nodes` off, "nodes" is written as
    // [].
    const std::vector<ProxyNode> none;
    for (const ProxyNode& node : options.nodes ? config.nodes : none) {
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
        if (!node.raw.is_mapping()) {
            return Error{"raw must be a mapping"};
        } else if (options.reply) {
            write_reply_value(out, node.raw.root());
        } else if (Status status = write_flat_mapping(out, node.raw.root(), options); !status) {
            return status;
        }
        out.end_object();
    }
    out.end_array();

    out.key("currentNode");
    write_optional_text(out, config.current_node);
    out.key("mihomoRoute");
    // An absent route is written as null, which `read_optional` reads back as empty.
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
    write_number(out, window.width, options);
    out.key("height");
    write_number(out, window.height, options);
    out.key("x");
    // Absent coordinates are written as null rather than left out, since the reader accepts both.
    if (window.x)
        write_number(out, *window.x, options);
    else
        out.null();
    out.key("y");
    if (window.y)
        write_number(out, *window.y, options);
    else
        out.null();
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
    // Site ids are written as their stored texts, the same ones `read_site_id` parses.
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
    write_number(out, config.opacity, options);
    out.key("autostart");
    out.boolean(config.autostart);
    out.key("darkMode");
    out.boolean(config.dark_mode);
    out.end_object();
    return {};
}

// A little more than the written text of the nodes takes: each value costs its text and at most a line with its
// indentation and key.
std::size_t written_size_bound(const AppConfig& config, bool indented, const WriteOptions& options) {
    std::size_t bytes = std::size_t{64} * 1024;
    if (!options.nodes) return bytes;
    for (const ProxyNode& node : config.nodes)
        bytes += 256 + node.name.size() + node.server.size() + node.node_type.size() + node.raw.texts().size() +
                 node.raw.items().size() * (indented ? 24 : 8);
    return bytes;
}

// On failure the partly written text is dropped with the writer.
Result<std::string> write_text(const AppConfig& config, bool indented, const WriteOptions& options) {
    JsonTextWriter out(indented);
    out.reserve(written_size_bound(config, indented, options));
    RETURN_IF_ERROR(write_document(out, config, options));
    return out.take();
}

}  // namespace

namespace {

// `read_json` reads the document with the options it is given.
template <class ReadJson>
Result<AppConfig> read_app_config(const ReadJson& read_json, StoredNodes stored_nodes) {
    // Each node is read as soon as its object ends, and its tree dropped at once: thousands are never held as
    // trees, and only the nodes kept are. The first one that fails stays in the list with everything after it,
    // so the failure is still told where the list is read, in document order.
    StrictJsonOptions options;
    // These options name the "nodes" list and its "raw" member for the reader's early handling of
    // node elements.
    options.list = "nodes";
    options.member = "raw";
    std::vector<ProxyNode> nodes_read;
    // Returning false leaves the failing node in the tree. With CheckedOnly each valid node is
    // read and discarded, so a successful read ends with an empty node list.
    options.element = [&](JsonDocumentValue& element) {
        ProxyNode node;
        if (!read_proxy_node_into(element, node)) return false;
        if (stored_nodes == StoredNodes::Kept) nodes_read.push_back(std::move(node));
        return true;
    };
    auto tree = read_json(options);
    RETURN_IF_ERROR(tree);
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
        {"nodes", true,
         [&](auto& v) -> Status {
             // Nodes left in the tree are read again here, so the first failing one reports its
             // error at this point. With 3000 valid nodes the tree's list is empty and
             // `nodes_read` already holds all 3000.
             RETURN_IF_ERROR(read_list<ProxyNode>(v, read_proxy_node, config.nodes));
             // What is left in the list comes after the nodes read as their objects ended.
             std::move(config.nodes.begin(), config.nodes.end(), std::back_inserter(nodes_read));
             config.nodes = std::move(nodes_read);
             return Status{};
         }},
        {"currentNode", false, [&](auto& v) { return read_optional<std::string>(v, read_text, config.current_node); }},
        {"mihomoRoute", false,
         [&](auto& v) { return read_optional<PersistedMihomoRoute>(v, read_route, config.mihomo_route); }},
        {"window", true, [&](auto& v) { return read_into<WindowState>(v, read_window_state, config.window); }},
        {"currentSite", true, [&](auto& v) { return read_into<AiSiteId>(v, read_site_id, config.current_site); }},
        {"aiOrder", true, [&](auto& v) { return read_list<AiSiteId>(v, read_site_id, config.ai_order); }},
        {"usageEvents", true, [&](auto& v) { return read_list<UsageEvent>(v, read_usage_event, config.usage_events); }},
        {"shortcut", false, [&](auto& v) { return read_optional<std::string>(v, read_text, config.shortcut); }},
        {"opacity", true, [&](auto& v) { return read_into<double>(v, read_number, config.opacity); }},
        {"autostart", true, [&](auto& v) { return read_into<bool>(v, read_boolean, config.autostart); }},
        {"darkMode", false, [&](auto& v) { return read_into<bool>(v, read_boolean, config.dark_mode); }},
    };
    // Required keys: firstRunCompleted, nodes, window, currentSite, aiOrder, usageEvents, opacity,
    // autostart. The rest may be absent; darkMode may be absent but not null.
    RETURN_IF_ERROR(read_record(tree.value(), "AppConfig", fields));
    return config;
}

}  // namespace

// Reads the whole document held in one string.
Result<AppConfig> parse_app_config(std::string_view document, StoredNodes stored_nodes) {
    return read_app_config([&](const StrictJsonOptions& options) { return read_strict_json(document, options); },
                           stored_nodes);
}

// Reads the same document handed over piece by piece through `next_piece`, with the same node
// handling.
Result<AppConfig> parse_app_config_pieces(const JsonPieces& next_piece, StoredNodes stored_nodes) {
    return read_app_config(
        [&](const StrictJsonOptions& options) { return read_strict_json_pieces(next_piece, options); }, stored_nodes);
}

// Indented, with nodes, failing on unwritable keys, and with floats in config.json's own text.
Result<std::string> write_app_config_pretty(const AppConfig& config) { return write_text(config, true, {}); }

// Returns null when a node's `raw` is no mapping or the text cannot be written. If the written
// text does not parse, the non-throwing parse yields nlohmann's discarded value, which is returned
// without nodes.
nlohmann::ordered_json to_json(const AppConfig& config) {
    // The nodes are built as values rather than written and read back: there may be thousands. The rest is
    // small and written as config.json is.
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    nodes.get_ref<nlohmann::ordered_json::array_t&>().reserve(config.nodes.size());
    for (const ProxyNode& node : config.nodes) {
        if (!node.raw.is_mapping()) return nullptr;  // never stored
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry.get_ref<nlohmann::ordered_json::object_t&>().reserve(5);
        // Node texts are repaired so invalid UTF-8 reads as it would from the written file.
        entry["name"] = reply_text(node.name);
        entry["nodeType"] = reply_text(node.node_type);
        entry["server"] = reply_text(node.server);
        entry["port"] = node.port;
        entry["raw"] = reply_value(node.raw.root());
        nodes.push_back(std::move(entry));
    }
    // Written without nodes and with unwritable keys dropped; the nodes built above replace the
    // empty list.
    auto text = write_text(config, false, WriteOptions{.skip_unwritable_keys = true, .nodes = false});
    if (!text) return nullptr;
    // Ordered, so a reply keeps the keys in the order the settings are written.
    nlohmann::ordered_json reply = nlohmann::ordered_json::parse(text.value(), nullptr, /*allow_exceptions=*/false);
    if (reply.is_object()) reply["nodes"] = std::move(nodes);
    return reply;
}

// Lets nlohmann convert an AppConfig directly through the overload above.
void to_json(nlohmann::ordered_json& json, const AppConfig& config) { json = to_json(config); }

// Writes in one pass the text of the value `to_json` builds, without building it: nodes included,
// keys skipped as the reply skips them, floats in nlohmann's form.
std::string app_config_reply_text(const AppConfig& config) {
    auto text = write_text(config, false, WriteOptions{.skip_unwritable_keys = true, .reply = true});
    // Only a node whose entry is no mapping fails here, and the store never holds one.
    if (!text) return "null";
    return std::move(text).value();
}

}  // namespace pellora
