#include "mihomo/subscription_reader.h"

#include <exception>
#include <string>
#include <vector>
#include <yaml.h>

#include "codec/yaml_mapping.h"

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

std::string size_text(std::size_t bytes) {
    constexpr std::size_t MEBIBYTE = 1024 * 1024;
    if (bytes % MEBIBYTE == 0) return std::to_string(bytes / MEBIBYTE) + " MiB";
    return std::to_string(bytes) + " 字节";
}

// A collection whose entries are still arriving.
struct OpenCollection {
    YAML::Node node;  // defined only inside `proxies`
    bool mapping = false;
    bool inside_proxies = false;
    bool expecting_key = true;      // mappings: the next node is a key
    YAML::Node key;                 // mappings inside `proxies`: the key waiting for its value
    bool key_is_proxies = false;    // the top-level mapping: the key just read is the first `proxies`
};

// Builds the `proxies` value from the parser's events, checking each event against the limits first.
class ProxiesBuilder {
public:
    explicit ProxiesBuilder(const SubscriptionLimits& limits) : limits_(limits) {}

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
                open_.pop_back();
                node_finished();
                return true;
            default: return true;
        }
    }

    std::optional<YAML::Node> proxies() const { return proxies_; }

private:
    Error refused(std::string_view what) const {
        const std::string where = entry_ ? "第 " + std::to_string(*entry_) + " 个节点" : "proxies 列表";
        return Error{FORMAT_PREFIX + where + "含 YAML " + std::string(what)};
    }

    Status take_node(const yaml_event_t& event) {
        OpenCollection* parent = open_.empty() ? nullptr : &open_.back();
        const bool starts_proxies = parent && open_.size() == 1 && parent->mapping && !parent->expecting_key &&
                                    parent->key_is_proxies;
        const bool inside = starts_proxies || (parent && parent->inside_proxies);
        const bool collection = event.type == YAML_SEQUENCE_START_EVENT || event.type == YAML_MAPPING_START_EVENT;
        if (collection && open_.size() >= limits_.max_depth)
            return Error{FORMAT_PREFIX + "嵌套超过 " + std::to_string(limits_.max_depth) + " 层"};

        if (inside) {
            if (Status checked = check_inside(event, parent, starts_proxies); !checked) return checked;
            YAML::Node node = build(event);
            if (starts_proxies) {
                proxies_ = node;
                proxies_depth_ = open_.size() + 1;
            } else if (!parent->mapping) {
                parent->node.push_back(node);
            } else if (parent->expecting_key) {
                parent->key.reset(node);  // assignment would rewrite the key already inserted before
            } else {
                parent->node.force_insert(parent->key, node);
            }
            if (collection) open_.push_back({node, event.type == YAML_MAPPING_START_EVENT, true});
        } else {
            if (parent && open_.size() == 1 && parent->mapping && parent->expecting_key)
                parent->key_is_proxies = !proxies_ && event.type == YAML_SCALAR_EVENT &&
                                         text_of(event.data.scalar.value) == PROXIES_KEY;
            if (collection) open_.push_back({YAML::Node(), event.type == YAML_MAPPING_START_EVENT, false});
        }
        if (!collection) node_finished();
        return {};
    }

    Status check_inside(const yaml_event_t& event, const OpenCollection* parent, bool starts_proxies) {
        if (!starts_proxies && open_.size() == proxies_depth_ && proxies_->IsSequence()) {
            if (++entries_ > limits_.max_proxies)
                return Error{FORMAT_PREFIX + "节点超过 " + std::to_string(limits_.max_proxies) + " 个"};
            entry_ = entries_;
        }
        if (event.type == YAML_ALIAS_EVENT) return refused("别名（*）");
        const yaml_char_t* anchor = event.type == YAML_SCALAR_EVENT           ? event.data.scalar.anchor
                                    : event.type == YAML_SEQUENCE_START_EVENT ? event.data.sequence_start.anchor
                                                                              : event.data.mapping_start.anchor;
        if (anchor) return refused("锚点（&）");
        if (event.type == YAML_SCALAR_EVENT && parent->mapping && parent->expecting_key && !starts_proxies) {
            const auto& scalar = event.data.scalar;
            const bool plain_merge = scalar.plain_implicit && scalar.style == YAML_PLAIN_SCALAR_STYLE &&
                                     text_of(scalar.value) == MERGE_KEY;
            if (plain_merge || text_of(scalar.tag) == MERGE_TAG) return refused("合并键（<<）");
        }
        if (++values_ > limits_.max_values)
            return Error{FORMAT_PREFIX + "节点中的值超过 " + std::to_string(limits_.max_values) + " 个"};
        if (event.type == YAML_SCALAR_EVENT) {
            text_bytes_ += event.data.scalar.length;
            if (text_bytes_ > limits_.max_text_bytes)
                return Error{FORMAT_PREFIX + "节点内容超过 " + size_text(limits_.max_text_bytes)};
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
    std::vector<OpenCollection> open_;
    std::optional<YAML::Node> proxies_;
    std::size_t proxies_depth_ = 0;  // how many collections are open while an entry of `proxies` is read
    std::size_t entries_ = 0;
    std::optional<std::size_t> entry_;  // the entry being read, counted from 1
    std::size_t values_ = 0;
    std::size_t text_bytes_ = 0;
};

}  // namespace

Result<std::optional<YAML::Node>> read_subscription_proxies(std::string_view text, const SubscriptionLimits& limits) {
    try {
        LibyamlParser parser(text);
        if (!parser.ready()) return Error{FORMAT_PREFIX + "out of memory"};
        ProxiesBuilder builder(limits);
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
