#include "mihomo/subscription_reader.h"

#include <yaml.h>

#include <algorithm>
#include <exception>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "codec/yaml_values.h"

namespace pellora {
namespace {

constexpr std::string_view PROXIES_KEY = "proxies";
constexpr std::string_view PROVIDERS_KEY = "proxy-providers";
constexpr std::string_view MERGE_KEY = "<<";
constexpr std::string_view MERGE_TAG = "tag:yaml.org,2002:merge";

// The line and column (from 0, in characters) of a byte offset, lines broken as YAML breaks them.
void place_of_offset(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& column) {
    line = 0;
    column = 0;
    offset = std::min(offset, text.size());
    std::size_t at = text.starts_with(BYTE_ORDER_MARK) && offset >= BYTE_ORDER_MARK.size() ? BYTE_ORDER_MARK.size() : 0;
    for (; at < offset; ++at) {
        const char c = text[at];
        if (c == '\n' || (c == '\r' && (at + 1 >= text.size() || text[at + 1] != '\n'))) {
            ++line;
            column = 0;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column;
        }
    }
}

// What the YAML reader found wrong, said for the user.
std::string problem_text(const char* problem) {
    const std::string_view text = problem ? problem : "";
    struct Known {
        std::string_view problem;
        std::string_view said;
    };
    static constexpr Known KNOWN[] = {
        {"control characters are not allowed", "有不允许出现的控制字符"},
        {"invalid leading UTF-8 octet", "有无效的 UTF-8 编码"},
        {"invalid trailing UTF-8 octet", "有无效的 UTF-8 编码"},
        {"incomplete UTF-8 octet sequence", "有不完整的 UTF-8 编码"},
        {"invalid length of a UTF-8 sequence", "有无效的 UTF-8 编码"},
        {"invalid Unicode character", "有无效的 Unicode 字符"},
        {"found character that cannot start any token", "有不能出现在这里的字符"},
        {"found a tab character that violates indentation", "用了制表符（Tab）缩进，YAML 只能用空格缩进"},
        {"found a tab character where an indentation space is expected", "用了制表符（Tab）缩进，YAML 只能用空格缩进"},
        {"mapping values are not allowed in this context", "的冒号（:）出现在不允许的位置，值中含冒号时需加引号"},
        {"did not find expected key", "的缩进与上文不一致"},
        {"did not find expected node content", "缺少内容"},
        {"did not find expected ',' or ']'", "的方括号列表（[ ]）没有正确结束"},
        {"did not find expected ',' or '}'", "的花括号映射（{ }）没有正确结束"},
        {"found unexpected end of stream", "处文本意外结束，可能有未闭合的引号"},
        {"could not find expected ':'", "缺少冒号（:）"},
        {"did not find expected '-' indicator", "的列表项缺少短横线（-）"},
        {"found undefined tag handle", "用了未定义的标签前缀"},
        {"found unknown escape character", "有无效的转义字符"},
        {"found unexpected document indicator", "有意外的文档分隔符"},
        {"did not find expected <document start>", "缺少文档开始标记（---）"},
    };
    for (const Known& known : KNOWN)
        if (text == known.problem) return std::string(known.said);
    return "有 YAML 格式错误";
}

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

    // "第 3 行第 5 列<what is wrong>", in the text's own lines and characters. A fault found while the text is
    // decoded (a control character, broken UTF-8) is known by its byte offset only.
    std::string error_text(std::string_view text) const {
        std::size_t line = parser_.problem_mark.line;
        std::size_t column = parser_.problem_mark.column;
        // A key that never met its colon is found out only on a later line; the fault is where the key began.
        if (parser_.error == YAML_SCANNER_ERROR && parser_.context && parser_.problem &&
            std::string_view(parser_.problem) == "could not find expected ':'") {
            line = parser_.context_mark.line;
            column = parser_.context_mark.column;
        }
        if (parser_.error == YAML_READER_ERROR) place_of_offset(text, parser_.problem_offset, line, column);
        return "第 " + std::to_string(line + 1) + " 行第 " + std::to_string(column + 1) + " 列" +
               problem_text(parser_.problem) + "；请检查订阅内容是否完整，或联系订阅提供者修正";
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
    bool building = false;  // its value is built: inside `proxies`, or anchored, or inside an anchored value
    bool inside_proxies = false;
    bool is_proxies = false;      // the value of the top-level `proxies` key
    bool expecting_key = true;    // mappings: the next node is a key
    bool key_is_proxies = false;  // the top-level mapping: the key just read is the first `proxies`
    std::optional<std::string> anchor;
    std::optional<std::size_t> entry;   // the entry of `proxies` this collection belongs to, counted from 1
    Sized built;                        // while building
    std::vector<MappingEntry> entries;  // mappings while building: merge keys are resolved at the end
    YAML::Node key;                     // mappings while building: the key waiting for its value
    bool key_is_merge = false;
};

// Builds the `proxies` value from the parser's events, checking each event against the limits first.
class ProxiesBuilder {
public:
    ProxiesBuilder(const SubscriptionLimits& limits, const SubscriptionEntrySink& sink,
                   SubscriptionDocumentShape& shape)
        : limits_(limits), sink_(sink), shape_(shape) {}

    // False once the first document has ended.
    Result<bool> take(const yaml_event_t& event) {
        switch (event.type) {
            case YAML_DOCUMENT_END_EVENT:
            case YAML_STREAM_END_EVENT: return false;
            case YAML_SCALAR_EVENT:
            case YAML_ALIAS_EVENT:
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: RETURN_IF_ERROR(take_node(event)); return true;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: RETURN_IF_ERROR(close_collection()); return true;
            default: return true;
        }
    }

    std::optional<YAML::Node> proxies() const { return proxies_; }

private:
    Status take_node(const yaml_event_t& event) {
        ++document_nodes_;
        OpenCollection* parent = open_.empty() ? nullptr : &open_.back();
        const bool is_proxies =
            parent && open_.size() == 1 && parent->mapping && !parent->expecting_key && parent->key_is_proxies;
        const bool collection = event.type == YAML_SEQUENCE_START_EVENT || event.type == YAML_MAPPING_START_EVENT;
        if (collection && open_.size() >= limits_.max_depth)
            return Error{SUBSCRIPTION_FORMAT_PREFIX + "嵌套超过 " + std::to_string(limits_.max_depth) + " 层"};
        if (parent && open_.size() == 1 && parent->mapping && parent->expecting_key) {
            parent->key_is_proxies =
                !proxies_seen_ && event.type == YAML_SCALAR_EVENT && text_of(event.data.scalar.value) == PROXIES_KEY;
            if (event.type == YAML_SCALAR_EVENT && text_of(event.data.scalar.value) == PROVIDERS_KEY)
                shape_.has_proxy_providers = true;
        }
        if (is_proxies) proxies_seen_ = true;
        if (!parent && event.type == YAML_SCALAR_EVENT) shape_.top_level_text = true;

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
            RETURN_IF_ERROR(copy);
            return place(std::move(copy).value(), std::nullopt, is_proxies);
        }
        RETURN_IF_ERROR(count_own(event));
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
            RETURN_IF_ERROR(fill_mapping(closed));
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
                for (const YAML::Node& entry : value.node) RETURN_IF_ERROR(sink_(entry, ++number));
                proxies_.emplace(YAML::NodeType::Sequence);
            } else {
                proxies_.emplace(value.node);
            }
        } else if (parent && parent->building) {
            parent->built.values += value.values;
            parent->built.bytes += value.bytes;
            if (!parent->mapping) {
                if (parent->is_proxies && sink_) {
                    RETURN_IF_ERROR(sink_(value.node, entries_));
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
            return Error{SUBSCRIPTION_FORMAT_PREFIX + "节点中的值超过 " + std::to_string(limits_.max_values) + " 个"};
        if (event.type == YAML_SCALAR_EVENT) {
            text_bytes_ += event.data.scalar.length;
            if (text_bytes_ > limits_.max_text_bytes)
                return Error{SUBSCRIPTION_FORMAT_PREFIX + "节点内容超过 " + size_text(limits_.max_text_bytes)};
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
        if (found == anchors_.end())
            return Error{SUBSCRIPTION_FORMAT_PREFIX + located(entry, "YAML 别名（*）指向未定义的锚点")};
        const Sized& anchored = found->second;
        alias_values_ += anchored.values;
        const std::size_t budget = std::max(limits_.alias_floor, limits_.alias_ratio * document_nodes_);
        if (alias_values_ > budget)
            return Error{SUBSCRIPTION_FORMAT_PREFIX + "YAML 别名展开的值超过 " + std::to_string(budget) + " 个"};
        values_ += anchored.values;
        if (values_ > limits_.max_values)
            return Error{SUBSCRIPTION_FORMAT_PREFIX + "节点中的值超过 " + std::to_string(limits_.max_values) + " 个"};
        text_bytes_ += anchored.bytes;
        if (text_bytes_ > limits_.max_text_bytes)
            return Error{SUBSCRIPTION_FORMAT_PREFIX + "节点内容超过 " + size_text(limits_.max_text_bytes)};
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
                return Error{SUBSCRIPTION_FORMAT_PREFIX + located(closed.entry, "合并键（<<）只能合并映射")};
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
    SubscriptionDocumentShape& shape_;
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

std::string_view without_byte_order_marks(std::string_view text) {
    while (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    return text;
}

Result<std::optional<YAML::Node>> read_subscription_proxies(std::string_view text, const SubscriptionLimits& limits,
                                                            const SubscriptionEntrySink& sink,
                                                            SubscriptionDocumentShape* shape) {
    SubscriptionDocumentShape unused;
    try {
        LibyamlParser parser(text);
        if (!parser.ready()) return Error{SUBSCRIPTION_FORMAT_PREFIX + "内存不足，无法读取订阅"};
        ProxiesBuilder builder(limits, sink, shape ? *shape : unused);
        for (;;) {
            HeldEvent held;
            if (!parser.next(held.event)) {
                if (shape) shape->yaml_fault = true;
                return Error{SUBSCRIPTION_FORMAT_PREFIX + parser.error_text(text)};
            }
            auto more = builder.take(held.event);
            RETURN_IF_ERROR(more);
            if (!more.value()) break;
        }
        return builder.proxies();
    } catch (const std::exception&) {
        // yaml-cpp's own text is English and says nothing a user can act on.
        return Error{SUBSCRIPTION_FORMAT_PREFIX + "订阅内容无法读取；请检查订阅内容，或联系订阅提供者修正"};
    }
}

}  // namespace pellora
