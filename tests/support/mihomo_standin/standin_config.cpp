/*
 * Loads mihomo.yaml into a Config and holds the State that the controller and the mixed port
 * share. Document parses the whole file into a libyaml node tree once. The helpers text, boolean
 * and integer, and their _or forms, turn single nodes into values, and each throws runtime_error
 * naming the key. load_config reads the top-level keys, then each proxy entry (checked for bad
 * text fields, duplicate names and ports before its steering keys are read), then the first proxy
 * group, and turns any exception into the error text. State keeps the selection and the log behind
 * one mutex; config_ is const once constructed, so config() and node() read it without locking.
 */
#include <yaml.h>

#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>

#include "standin.h"

namespace standin {
namespace {

// mihomo.yaml as libyaml loads it. A subscription of a few thousand nodes took yaml-cpp seconds to read, longer
// than the program waits for a core's port on a busy machine; the real core reads it in a moment.
class Document {
public:
    // The file is closed by the unique_ptr on every path, including each throw below.
    explicit Document(const std::string& path) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
        if (!file) throw std::runtime_error("cannot open the file");
        yaml_parser_t parser;
        if (!yaml_parser_initialize(&parser)) throw std::runtime_error("no parser");
        yaml_parser_set_input_file(&parser, file.get());
        const bool loaded = yaml_parser_load(&parser, &document_);
        std::string problem = parser.problem ? parser.problem : "unreadable YAML";
        if (loaded) problem += " at line " + std::to_string(parser.problem_mark.line + 1);
        yaml_parser_delete(&parser);
        if (!loaded) throw std::runtime_error(problem);
        // An empty file loads without error but has no root node; it is freed here because the
        // destructor does not run when the constructor throws.
        if (!yaml_document_get_root_node(&document_)) {
            yaml_document_delete(&document_);
            throw std::runtime_error("empty document");
        }
    }
    // Every node pointer and text_of view handed out points into document_, so none may outlive
    // this object.
    ~Document() { yaml_document_delete(&document_); }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    yaml_node_t* root() { return yaml_document_get_root_node(&document_); }

    // The value of the first `key` in a mapping; none when `map` is no mapping or lacks the key.
    yaml_node_t* get(yaml_node_t* map, std::string_view key) {
        if (map == nullptr || map->type != YAML_MAPPING_NODE) return nullptr;
        // A linear scan of the pairs on each call; non-scalar keys are skipped, and with a
        // repeated key the first one wins.
        for (yaml_node_pair_t* pair = map->data.mapping.pairs.start; pair < map->data.mapping.pairs.top; ++pair) {
            yaml_node_t* name = yaml_document_get_node(&document_, pair->key);
            if (name && name->type == YAML_SCALAR_NODE && text_of(name) == key)
                return yaml_document_get_node(&document_, pair->value);
        }
        return nullptr;
    }

    // A missing key or a non-sequence gives an empty list, so a file without "proxies" loads with
    // zero nodes.
    std::vector<yaml_node_t*> items(yaml_node_t* list) {
        std::vector<yaml_node_t*> found;
        if (list == nullptr || list->type != YAML_SEQUENCE_NODE) return found;
        for (yaml_node_item_t* item = list->data.sequence.items.start; item < list->data.sequence.items.top; ++item)
            found.push_back(yaml_document_get_node(&document_, *item));
        return found;
    }

    // A view of the scalar's bytes by their length, not NUL-terminated; the caller must pass a
    // scalar node.
    static std::string_view text_of(const yaml_node_t* node) {
        return {reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length};
    }

private:
    yaml_document_t document_{};
};

// libyaml keeps numbers and booleans as scalars too, so "port: 443" read here gives "443"; a null
// node (a missing key) throws with the key's name.
std::string text(const yaml_node_t* node, std::string_view key) {
    if (node == nullptr || node->type != YAML_SCALAR_NODE)
        throw std::runtime_error("'" + std::string(key) + "' is not a text");
    return std::string(Document::text_of(node));
}

// Only these exact spellings count; "1", "y" or "enabled" throw.
bool boolean(const yaml_node_t* node, std::string_view key) {
    const std::string value = text(node, key);
    for (const char* yes : {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"})
        if (value == yes) return true;
    for (const char* no : {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"})
        if (value == no) return false;
    throw std::runtime_error("'" + std::string(key) + "' is not a boolean");
}

// The whole text must be the number: "12ms" gives used 2 of 4 and throws, "" makes stol throw and
// used stays 0, and "-5" with lowest 0 fails the range test.
long integer(const yaml_node_t* node, std::string_view key, long lowest, long highest) {
    const std::string value = text(node, key);
    std::size_t used = 0;
    long number = 0;
    try {
        number = std::stol(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || number < lowest || number > highest)
        throw std::runtime_error("'" + std::string(key) + "' is not a number in range");
    return number;
}

// Only a missing key falls back; a key present with a bad value still throws.
std::string text_or(Document& document, yaml_node_t* map, std::string_view key, std::string fallback) {
    yaml_node_t* value = document.get(map, key);
    return value ? text(value, key) : std::move(fallback);
}
bool boolean_or(Document& document, yaml_node_t* map, std::string_view key, bool fallback) {
    yaml_node_t* value = document.get(map, key);
    return value ? boolean(value, key) : fallback;
}
int integer_or(Document& document, yaml_node_t* map, std::string_view key, int fallback) {
    yaml_node_t* value = document.get(map, key);
    // The range keeps the long inside int, so the cast cannot change the value.
    return value ? static_cast<int>(integer(value, key, -2147483647L, 2147483647L)) : fallback;
}

// Keys that the core decodes into text fields of a proxy. Like the core, a text field takes a text, a number or
// a boolean, and anything else there fails the whole configuration.
constexpr const char* TEXT_FIELDS[] = {
    "name",        "type",       "server",       "password",       "cipher",   "uuid",
    "username",    "sni",        "servername",   "network",        "flow",     "client-fingerprint",
    "fingerprint", "plugin",     "obfs",         "obfs-password",  "protocol", "protocol-param",
    "obfs-param",  "ip-version", "dialer-proxy", "interface-name", "auth-str", "auth",
    "up",          "down",       "ports",        "port-range",
};

// index is the zero-based position in "proxies". A sequence value is reported as "[]interface {}"
// and a mapping as "map[string]interface {}".
bool check_text_fields(Document& document, yaml_node_t* entry, std::size_t index, std::string& error) {
    if (entry == nullptr || entry->type != YAML_MAPPING_NODE) {
        error = "proxy " + std::to_string(index) + ": expected a map";
        return false;
    }
    for (const char* key : TEXT_FIELDS) {
        const yaml_node_t* value = document.get(entry, key);
        if (value == nullptr || value->type == YAML_SCALAR_NODE) continue;
        error = "proxy " + std::to_string(index) + ": '" + key + "' expected type 'string', got unconvertible type '" +
                (value->type == YAML_MAPPING_NODE ? "map[string]interface {}" : "[]interface {}") + "'";
        return false;
    }
    return true;
}

// Like the core: a typed entry needs a `port`, except where a port range stands for it (hysteria2's `ports`,
// which then wins over `port`, and mieru's `port-range`, which cannot stand beside a `port`).
bool check_port(Document& document, yaml_node_t* entry, std::size_t index, std::string& error) {
    // An entry without a type passes. Reading type with text_of is sound only because
    // check_text_fields has already run and rejected a non-scalar "type". Example: mieru with both
    // port and port-range fails; hysteria2 without port passes.
    const yaml_node_t* type = document.get(entry, "type");
    if (type == nullptr) return true;
    const bool has_port = document.get(entry, "port") != nullptr;
    const std::string_view kind = Document::text_of(type);
    if (kind == "hysteria2") return true;
    if (kind == "mieru" && document.get(entry, "port-range") != nullptr) {
        if (!has_port) return true;
        error = "proxy " + std::to_string(index) + ": port and port-range cannot be set at the same time";
        return false;
    }
    if (has_port) return true;
    error = "proxy " + std::to_string(index) + ": missing port";
    return false;
}

}  // namespace

// config is filled in place, so after a false return it may be partly set.
bool load_config(const std::string& path, Config& config, std::string& error) {
    try {
        Document document(path);
        yaml_node_t* root = document.root();
        // mixed-port is required; a missing key throws "'mixed-port' is not a text".
        config.mixed_port =
            static_cast<std::uint16_t>(integer(document.get(root, "mixed-port"), "mixed-port", 0, 65535));
        auto controller = text(document.get(root, "external-controller"), "external-controller");
        auto colon = controller.rfind(':');
        if (colon == std::string::npos || controller.substr(0, colon) != "127.0.0.1") {
            error = "external-controller must be 127.0.0.1:port";
            return false;
        }
        // The text after the last colon goes to stoul; a non-number there throws into the catch
        // below.
        config.controller_port = static_cast<std::uint16_t>(std::stoul(controller.substr(colon + 1)));
        config.secret = text_or(document, root, "secret", "");
        // These are top-level defaults; node entries below can only turn hang and no-mixed-port
        // on, or raise the noise.
        config.open_mixed_port = !boolean_or(document, root, "standin-no-mixed-port", false);
        config.noise_kib = integer_or(document, root, "standin-noise-kib", 0);
        config.hang_controller = boolean_or(document, root, "standin-hang-controller", false);

        // index is advanced inside the check call, so the messages below use index - 1.
        std::size_t index = 0;
        // Like the core, two proxies of one name (or a proxy named as a group) fail the whole configuration.
        std::set<std::string> names;
        for (yaml_node_t* entry : document.items(document.get(root, "proxies"))) {
            if (!check_text_fields(document, entry, index++, error)) return false;
            Node node;
            node.name = text(document.get(entry, "name"), "name");
            // The name is checked before standin-refuse-config, so a duplicate is reported even on
            // an entry that would be refused.
            if (!names.insert(node.name).second) {
                error = "proxy " + std::to_string(index - 1) + ": duplicate name '" + node.name + "'";
                return false;
            }
            if (boolean_or(document, entry, "standin-refuse-config", false)) {
                error = "proxy " + std::to_string(index - 1) + ": unsupported cipher in '" + node.name + "'";
                return false;
            }
            node.delay_ms = integer_or(document, entry, "standin-delay-ms", node.delay_ms);
            node.fail = boolean_or(document, entry, "standin-fail", false);
            node.timeout = boolean_or(document, entry, "standin-timeout", false);
            node.refuse_proxy = boolean_or(document, entry, "standin-refuse-proxy", false);
            node.forward = boolean_or(document, entry, "standin-forward", false);
            node.hang = boolean_or(document, entry, "standin-hang", false);
            node.server = text_or(document, entry, "server", "");
            // A non-numeric port throws; a node without one (hysteria2) keeps port 0.
            node.port = integer_or(document, entry, "port", 0);
            if (!check_port(document, entry, index - 1, error)) return false;
            if (boolean_or(document, entry, "standin-hang-controller", false)) config.hang_controller = true;
            if (boolean_or(document, entry, "standin-no-mixed-port", false)) config.open_mixed_port = false;
            // Noise is the largest value anywhere: top level 4 and nodes 16 and 8 give 16.
            config.noise_kib = std::max(config.noise_kib, integer_or(document, entry, "standin-noise-kib", 0));
            config.nodes.push_back(node);
        }

        const std::vector<yaml_node_t*> groups = document.items(document.get(root, "proxy-groups"));
        // Only the first group is read; members are not checked against the nodes.
        if (groups.empty()) throw std::runtime_error("no proxy group");
        yaml_node_t* group = groups.front();
        config.group.name = text(document.get(group, "name"), "name");
        if (names.count(config.group.name)) {
            error = "proxy group '" + config.group.name + "': duplicate name";
            return false;
        }
        config.group.type = text(document.get(group, "type"), "type");
        for (yaml_node_t* member : document.items(document.get(group, "proxies")))
            config.group.members.push_back(text(member, "proxies"));
        config.default_node = text_or(document, group, "default", "");
        // With neither a default nor any members, default_node stays empty and nothing starts
        // selected.
        if (config.default_node.empty() && !config.group.members.empty()) config.default_node = config.group.members[0];
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
}

// config_ is declared before selected_, so it is already moved in here; reading the parameter
// instead would see a moved-from Config.
State::State(Config config) : config_(std::move(config)), selected_(config_.default_node) {}

// The returned pointer stays valid for the State's lifetime because config_ never changes.
const Node* State::node(const std::string& name) const {
    for (const Node& node : config_.nodes)
        if (node.name == name) return &node;
    return nullptr;
}

std::string State::selected() const {
    std::lock_guard lock(mutex_);
    return selected_;
}

// Any name is stored and logged here, repeats included.
void State::select(const std::string& name) {
    std::lock_guard lock(mutex_);
    selected_ = name;
    selections_.push_back(name);
}

// The peak only rises: three overlapping tests give 3, and it stays 3 after they finish. Each
// start needs a matching delay_test_finished, or the count stays high.
void State::delay_test_started(const std::string& name, const std::string& url, int timeout_ms) {
    std::lock_guard lock(mutex_);
    delay_tests_.push_back({{"name", name}, {"url", url}, {"timeout", timeout_ms}});
    most_running_delay_tests_ = std::max(most_running_delay_tests_, ++running_delay_tests_);
}

void State::delay_test_finished() {
    std::lock_guard lock(mutex_);
    --running_delay_tests_;
}

void State::proxied(const std::string& target) {
    std::lock_guard lock(mutex_);
    proxied_targets_.push_back(target);
}

// A copy taken under the lock, so a reader never sees a half-made update.
nlohmann::json State::log() const {
    std::lock_guard lock(mutex_);
    return {{"delayTests", delay_tests_},
            {"mostConcurrentDelayTests", most_running_delay_tests_},
            {"selections", selections_},
            {"selected", selected_},
            {"proxiedTargets", proxied_targets_}};
}

}  // namespace standin
