#include "mihomo/subscription_reader.h"

#include <algorithm>
#include <exception>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>
#include <yaml.h>

#include "codec/yaml_values.h"

namespace pellora {
namespace {

const std::string FORMAT_PREFIX = "订阅格式不支持: ";
constexpr std::string_view PROXIES_KEY = "proxies";
constexpr std::string_view MERGE_KEY = "<<";
constexpr std::string_view MERGE_TAG = "tag:yaml.org,2002:merge";

class LibyamlParser {
public:
    explicit LibyamlParser(std::string_view text) {
        ready_ = yaml_parser_initialize(&parser_) != 0;
        if (ready_)
            yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~LibyamlParser() {
        if (ready_) yaml_parser_delete(&parser_);
    }
    LibyamlParser(const LibyamlParser&) = delete;
    LibyamlParser& operator=(const LibyamlParser&) = delete;

    bool ready() const { return ready_; }
    bool next(yaml_event_t& event) { return yaml_parser_parse(&parser_, &event) != 0; }

    // In the shape of yaml-cpp's own messages: "error at line 3, column 5: <problem> (<context>)".
    std::string error_text() const {
        std::string text = "error at line " + std::to_string(parser_.problem_mark.line + 1) + ", column " +
                           std::to_string(parser_.problem_mark.column + 1) + ": " +
                           (parser_.problem ? parser_.problem : "unreadable YAML");
        if (parser_.context) text += std::string(" (") + parser_.context + ")";
        return text;
    }

private:
    yaml_parser_t parser_{};
    bool ready_ = false;
};

class HeldEvent {
public:
    HeldEvent() = default;
    ~HeldEvent() { yaml_event_delete(&event); }
    HeldEvent(const HeldEvent&) = delete;
    HeldEvent& operator=(const HeldEvent&) = delete;
    yaml_event_t event{};
};

std::string_view text_of(const yaml_char_t* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// "第 3 个节点的<what>" inside an entry of `proxies`, else the bare text.
std::string located(const std::optional<std::size_t>& entry, std::string_view what) {
    if (!entry) return std::string(what);
    const bool latin = !what.empty() && static_cast<unsigned char>(what.front()) < 0x80;
    return "第 " + std::to_string(*entry) + " 个节点的" + (latin ? " " : "") + std::string(what);
}

std::string size_text(std::size_t bytes) {
    constexpr std::size_t MEBIBYTE = std::size_t{1024} * 1024;
    if (bytes % MEBIBYTE == 0) return std::to_string(bytes / MEBIBYTE) + " MiB";
    return std::to_string(bytes) + " 字节";
}

// A built value and what it stands for: its values and text bytes, aliases counted as resolved.
struct Sized {
    YAML::Node node;
    std::size_t values = 0;
    std::size_t bytes = 0;
};

struct MappingEntry {
    YAML::Node key;
    YAML::Node value;
    bool merge = false;  // the value is what a merge key brings in
};

// A collection whose entries are still arriving.
struct OpenCollection {
    bool mapping = false;
    bool building = false;        // its value is built: inside `proxies`, or anchored, or inside an anchored value
    bool inside_proxies = false;
    bool is_proxies = false;      // the value of the top-level `proxies` key
    bool expecting_key = true;    // mappings: the next node is a key
    bool key_is_proxies = false;  // the top-level mapping: the key just read is the first `proxies`
    std::optional<std::string> anchor;
    std::optional<std::size_t> entry;  // the entry of `proxies` this collection belongs to, counted from 1
    Sized built;                       // while building
    std::vector<MappingEntry> entries;  // mappings while building: merge keys are resolved at the end
    YAML::Node key;                     // mappings while building: the key waiting for its value
    bool key_is_merge = false;
};

// Builds the `proxies` value from the parser's events, checking each event against the limits first.
class ProxiesBuilder {
public:
    ProxiesBuilder(const SubscriptionLimits& limits, const SubscriptionEntrySink& sink) : limits_(limits), sink_(sink) {}

    // False once the first document has ended.
    Result<bool> take(const yaml_event_t& event) {
        switch (event.type) {
            case YAML_DOCUMENT_END_EVENT:
            case YAML_STREAM_END_EVENT: return false;
            case YAML_SCALAR_EVENT:
            case YAML_ALIAS_EVENT:
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT:
                if (Status taken = take_node(event); !taken) return std::move(taken).take_error();
                return true;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                if (Status closed = close_collection(); !closed) return std::move(closed).take_error();
                return true;
            default: return true;
        }
    }

    std::optional<YAML::Node> proxies() const { return proxies_; }

private:
    Status take_node(const yaml_event_t& event) {
        ++document_nodes_;
        OpenCollection* parent = open_.empty() ? nullptr : &open_.back();
        const bool is_proxies = parent && open_.size() == 1 && parent->mapping && !parent->expecting_key &&
                                parent->key_is_proxies;
        const bool collection = event.type == YAML_SEQUENCE_START_EVENT || event.type == YAML_MAPPING_START_EVENT;
        if (collection && open_.size() >= limits_.max_depth)
            return Error{FORMAT_PREFIX + "嵌套超过 " + std::to_string(limits_.max_depth) + " 层"};
        if (parent && open_.size() == 1 && parent->mapping && parent->expecting_key)
            parent->key_is_proxies = !proxies_seen_ && event.type == YAML_SCALAR_EVENT &&
                                     text_of(event.data.scalar.value) == PROXIES_KEY;
        if (is_proxies) proxies_seen_ = true;

        const yaml_char_t* anchor = event.type == YAML_SCALAR_EVENT           ? event.data.scalar.anchor
                                    : event.type == YAML_SEQUENCE_START_EVENT ? event.data.sequence_start.anchor
                                    : event.type == YAML_MAPPING_START_EVENT  ? event.data.mapping_start.anchor
                                                                              : nullptr;
        const bool inside = is_proxies || (parent && parent->inside_proxies);
        const bool building = inside || (parent && parent->building) || anchor;
        std::optional<std::size_t> entry = parent ? parent->entry : std::nullopt;
        if (parent && parent->is_proxies && !parent->mapping) entry = ++entries_;

        if (!building) {
            if (collection)
                open_.emplace_back().mapping = event.type == YAML_MAPPING_START_EVENT;
            else
                node_finished();
            return {};
        }

        if (event.type == YAML_ALIAS_EVENT) {
            auto copy = resolve_alias(text_of(event.data.alias.anchor), entry);
            if (!copy) return std::move(copy).take_error();
            return place(std::move(copy).value(), std::nullopt, is_proxies);
        }
        if (Status counted = count_own(event); !counted) return counted;
        std::optional<std::string> name;
        if (anchor) name = std::string(text_of(anchor));
        if (!collection) {
            if (parent && parent->building && parent->mapping && parent->expecting_key) {
                const auto& scalar = event.data.scalar;
                parent->key_is_merge = (scalar.plain_implicit && scalar.style == YAML_PLAIN_SCALAR_STYLE &&
                                        text_of(scalar.value) == MERGE_KEY) ||
                                       text_of(scalar.tag) == MERGE_TAG;
            }
            return place(Sized{build(event), 1, event.data.scalar.length}, name, is_proxies);
        }
        OpenCollection open{.mapping = event.type == YAML_MAPPING_START_EVENT,
                            .building = true,
                            .inside_proxies = inside,
                            .is_proxies = is_proxies,
                            .anchor = std::move(name),
                            .entry = entry,
                            .built = Sized{build(event), 1, 0},
                            .entries = {},
                            .key = {}};
        if (parent && parent->building && parent->mapping && parent->expecting_key) parent->key_is_merge = false;
        if (is_proxies) proxies_.emplace(open.built.node);
        open_.push_back(std::move(open));
        return {};
    }

    Status close_collection() {
        OpenCollection closed = std::move(open_.back());
        open_.pop_back();
        if (!closed.building) {
            node_finished();
            return {};
        }
        if (closed.mapping) {
            if (Status merged = fill_mapping(closed); !merged) return merged;
        }
        if (closed.is_proxies) {
            // Already in place (`proxies_`); entries went to it or to the sink as they came.
            if (closed.anchor) remember(*closed.anchor, closed.built);
            node_finished();
            return {};
        }
        return place(closed.built, closed.anchor, false);
    }

    // Puts a complete value where it belongs: under its anchor, into the collection being built around it, or
    // as the `proxies` value itself.
    Status place(const Sized& value, const std::optional<std::string>& anchor, bool is_proxies) {
        if (anchor) remember(*anchor, value);
        OpenCollection* parent = open_.empty() ? nullptr : &open_.back();
        if (is_proxies) {
            if (sink_ && value.node.IsSequence()) {
                // `proxies: *list`: the entries arrive all at once.
                std::size_t number = 0;
                for (const YAML::Node& entry : value.node)
                    if (Status taken = sink_(entry, ++number); !taken) return taken;
                proxies_.emplace(YAML::NodeType::Sequence);
            } else {
                proxies_.emplace(value.node);
            }
        } else if (parent && parent->building) {
            parent->built.values += value.values;
            parent->built.bytes += value.bytes;
            if (!parent->mapping) {
                if (parent->is_proxies && sink_) {
                    if (Status taken = sink_(value.node, entries_); !taken) return taken;
                } else {
                    parent->built.node.push_back(value.node);
                }
            } else if (parent->expecting_key) {
                parent->key.reset(value.node);  // yaml-cpp's assignment would rewrite the node it held before
            } else {
                parent->entries.push_back({parent->key, value.node, parent->key_is_merge});
                parent->key_is_merge = false;
            }
        }
        node_finished();
        return {};
    }

    Status count_own(const yaml_event_t& event) {
        if (++values_ > limits_.max_values)
            return Error{FORMAT_PREFIX + "节点中的值超过 " + std::to_string(limits_.max_values) + " 个"};
        if (event.type == YAML_SCALAR_EVENT) {
            text_bytes_ += event.data.scalar.length;
            if (text_bytes_ > limits_.max_text_bytes)
                return Error{FORMAT_PREFIX + "节点内容超过 " + size_text(limits_.max_text_bytes)};
        }
        return {};
    }

    // A later anchor of the same name takes over; the value of the earlier one stays as it is.
    void remember(const std::string& name, const Sized& value) {
        anchors_.erase(name);
        anchors_.emplace(name, value);
    }

    // A copy of the anchored value, counted before it is made.
    Result<Sized> resolve_alias(std::string_view name, const std::optional<std::size_t>& entry) {
        auto found = anchors_.find(name);
        if (found == anchors_.end()) return Error{FORMAT_PREFIX + located(entry, "YAML 别名（*）指向未定义的锚点")};
        const Sized& anchored = found->second;
        alias_values_ += anchored.values;
        const std::size_t budget = std::max(limits_.alias_floor, limits_.alias_ratio * document_nodes_);
        if (alias_values_ > budget)
            return Error{FORMAT_PREFIX + "YAML 别名展开的值超过 " + std::to_string(budget) + " 个"};
        values_ += anchored.values;
        if (values_ > limits_.max_values)
            return Error{FORMAT_PREFIX + "节点中的值超过 " + std::to_string(limits_.max_values) + " 个"};
        text_bytes_ += anchored.bytes;
        if (text_bytes_ > limits_.max_text_bytes)
            return Error{FORMAT_PREFIX + "节点内容超过 " + size_text(limits_.max_text_bytes)};
        return Sized{YAML::Clone(anchored.node), anchored.values, anchored.bytes};
    }

    // Fills a finished mapping with its entries. A merge key brings in the entries of its mapping, or of each
    // mapping of its list, whose keys the mapping does not give itself and no earlier merged mapping gave.
    Status fill_mapping(OpenCollection& closed) {
        YAML::Node& mapping = closed.built.node;
        const bool merges = std::any_of(closed.entries.begin(), closed.entries.end(),
                                        [](const MappingEntry& entry) { return entry.merge; });
        if (!merges) {
            for (MappingEntry& entry : closed.entries) mapping.force_insert(entry.key, entry.value);
            return {};
        }
        std::unordered_set<std::string> taken;
        for (const MappingEntry& entry : closed.entries)
            if (!entry.merge && entry.key.IsScalar()) taken.insert(entry.key.Scalar());
        for (MappingEntry& entry : closed.entries) {
            if (!entry.merge) {
                mapping.force_insert(entry.key, entry.value);
                continue;
            }
            std::vector<YAML::Node> sources;
            if (entry.value.IsMap()) {
                sources.push_back(entry.value);
            } else if (entry.value.IsSequence()) {
                for (const YAML::Node& source : entry.value) sources.push_back(source);
            }
            const bool all_mappings = !sources.empty() && std::all_of(sources.begin(), sources.end(),
                                                                      [](const YAML::Node& n) { return n.IsMap(); });
            if (!all_mappings && !(entry.value.IsSequence() && entry.value.size() == 0))
                return Error{FORMAT_PREFIX + located(closed.entry, "合并键（<<）只能合并映射")};
            for (const YAML::Node& source : sources) {
                for (const auto& merged : source) {
                    if (merged.first.IsScalar() && !taken.insert(merged.first.Scalar()).second) continue;
                    mapping.force_insert(merged.first, merged.second);
                }
            }
        }
        return {};
    }

    // The node yaml-cpp's loader makes of the event: untagged plain scalars and collections carry "?", untagged
    // quoted scalars "!", and an untagged plain scalar that spells null is a null node.
    static YAML::Node build(const yaml_event_t& event) {
        if (event.type == YAML_SCALAR_EVENT) {
            const auto& scalar = event.data.scalar;
            YAML::Node node(std::string(reinterpret_cast<const char*>(scalar.value), scalar.length));
            const bool plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
            if (scalar.tag) {
                node.SetTag(std::string(text_of(scalar.tag)));
                return node;
            }
            node.SetTag(plain ? "?" : "!");
            if (plain && yaml_value_kind(node) == YamlValueKind::Null) return YAML::Node(YAML::NodeType::Null);
            return node;
        }
        const bool mapping = event.type == YAML_MAPPING_START_EVENT;
        YAML::Node node(mapping ? YAML::NodeType::Map : YAML::NodeType::Sequence);
        const yaml_char_t* tag = mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
        node.SetTag(tag ? std::string(text_of(tag)) : "?");
        const bool flow = mapping ? event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                                  : event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
        node.SetStyle(flow ? YAML::EmitterStyle::Flow : YAML::EmitterStyle::Block);
        return node;
    }

    // A key or value is complete: a mapping alternates between the two.
    void node_finished() {
        if (open_.empty() || !open_.back().mapping) return;
        OpenCollection& parent = open_.back();
        if (!parent.expecting_key) parent.key_is_proxies = false;
        parent.expecting_key = !parent.expecting_key;
    }

    const SubscriptionLimits& limits_;
    const SubscriptionEntrySink& sink_;
    std::vector<OpenCollection> open_;
    std::map<std::string, Sized, std::less<>> anchors_;
    std::optional<YAML::Node> proxies_;
    bool proxies_seen_ = false;
    std::size_t entries_ = 0;
    std::size_t document_nodes_ = 0;  // every node of the document so far, aliases included
    std::size_t values_ = 0;          // values built, aliases resolved
    std::size_t alias_values_ = 0;    // values that aliases added
    std::size_t text_bytes_ = 0;
};

}  // namespace

Result<std::optional<YAML::Node>> read_subscription_proxies(std::string_view text, const SubscriptionLimits& limits,
                                                           const SubscriptionEntrySink& sink) {
    try {
        LibyamlParser parser(text);
        if (!parser.ready()) return Error{FORMAT_PREFIX + "out of memory"};
        ProxiesBuilder builder(limits, sink);
        for (;;) {
            HeldEvent held;
            if (!parser.next(held.event)) return Error{FORMAT_PREFIX + parser.error_text()};
            auto more = builder.take(held.event);
            if (!more) return std::move(more).take_error();
            if (!more.value()) break;
        }
        return builder.proxies();
    } catch (const std::exception& failure) {
        return Error{FORMAT_PREFIX + failure.what()};
    }
}

}  // namespace pellora
