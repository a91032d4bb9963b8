#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <yaml-cpp/yaml.h>

#include "codec/yaml_values.h"

namespace pellora {

// A YAML value held flat: its values in document order (each collection before its contents) in one vector, and
// all texts in one string. A node's entry costs a few dozen bytes a value this way, where a yaml-cpp tree costs
// some hundreds and an allocation for each. The kinds are those `yaml_value_kind` resolves; a scalar keeps its
// spelling (a number is written back as it was written), and a value under a tag other than the core ones keeps
// that tag, always beginning with one "!".
class FlatValue;

struct FlatItem {
    std::uint32_t offset = 0;  // into the texts: the tag, then a scalar's text
    std::uint32_t length = 0;  // a scalar's text bytes; a list's elements; a mapping's entries
    std::uint32_t extent = 1;  // items of this value, its contents included
    std::uint16_t tag_length = 0;              // a longer tag is refused
    YamlValueKind kind = YamlValueKind::Null;  // never Tagged: a tag is told by `tag_length`
};
static_assert(sizeof(FlatItem) == 16);

// One value inside a FlatValue; valid while the FlatValue lives unchanged. A default or missing view is empty
// (`valid()` false) and reads as a null.
class FlatView {
public:
    FlatView() = default;
    FlatView(const FlatValue* owner, std::uint32_t index) : owner_(owner), index_(index) {}

    bool valid() const { return owner_ != nullptr; }
    explicit operator bool() const { return valid(); }
    // The kind without the tag (Null for an empty view).
    YamlValueKind kind() const;
    // Tagged when the value has a tag, else `kind()`, as `yaml_value_kind` tells a yaml-cpp node.
    YamlValueKind tagged_kind() const { return tagged() ? YamlValueKind::Tagged : kind(); }
    bool tagged() const;
    std::string_view tag() const;
    // A scalar's text or spelling.
    std::string_view text() const;
    // The value of a Null, Boolean, Integer or Float scalar (kind Text for anything else), tag or none.
    YamlScalarValue scalar() const;
    bool is_list() const { return kind() == YamlValueKind::List; }
    bool is_mapping() const { return kind() == YamlValueKind::Mapping; }
    // Elements of a list, entries of a mapping.
    std::size_t size() const;
    // A list's element; an empty view past its end.
    FlatView at(std::size_t position) const;
    // A mapping's value under the first scalar key spelled `key`; an empty view when there is none.
    FlatView operator[](std::string_view key) const;
    FlatView operator[](const char* key) const { return (*this)[std::string_view(key)]; }

    // The elements of a list, or the keys and values of a mapping one after the other.
    class Iterator {
    public:
        Iterator(const FlatValue* owner, std::uint32_t index) : owner_(owner), index_(index) {}
        FlatView operator*() const { return FlatView(owner_, index_); }
        Iterator& operator++();
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        const FlatValue* owner_;
        std::uint32_t index_;
    };
    Iterator begin() const;
    Iterator end() const;

private:
    const FlatItem& item() const;

    const FlatValue* owner_ = nullptr;
    std::uint32_t index_ = 0;
};

class FlatValue {
public:
    // An empty mapping.
    FlatValue();

    FlatView root() const { return FlatView(this, 0); }
    bool is_mapping() const { return root().is_mapping(); }
    std::size_t size() const { return root().size(); }
    FlatView operator[](std::string_view key) const { return root()[key]; }
    FlatView operator[](const char* key) const { return root()[std::string_view(key)]; }
    FlatView::Iterator begin() const { return root().begin(); }
    FlatView::Iterator end() const { return root().end(); }

    const std::vector<FlatItem>& items() const { return items_; }
    std::string_view texts() const { return texts_; }

private:
    friend class FlatBuilder;
    struct Empty {};
    explicit FlatValue(Empty) {}

    std::vector<FlatItem> items_;
    std::string texts_;
};

// Builds one FlatValue value by value in document order: a collection is begun, filled and ended (a mapping with
// key, value, key, value…).
class FlatBuilder {
public:
    FlatBuilder() = default;

    void scalar(YamlValueKind kind, std::string_view text, std::string_view tag = {});
    void begin_list(std::string_view tag = {}) { begin(YamlValueKind::List, tag); }
    void begin_mapping(std::string_view tag = {}) { begin(YamlValueKind::Mapping, tag); }
    void end();
    // A complete value built so far, by the index `values()` gave before it was begun; valid until the next change.
    FlatView view(std::size_t index) const { return FlatView(&value_, static_cast<std::uint32_t>(index)); }
    // The values begun so far.
    std::size_t values() const { return value_.items_.size(); }
    // The value built, holding no more memory than it needs; an empty mapping when nothing was built.
    FlatValue take();

private:
    void begin(YamlValueKind kind, std::string_view tag);
    void counted();  // one more element or key/value in the innermost open collection
    std::uint32_t add_text(std::string_view text);
    static std::uint16_t tag_length(std::string_view tag);

    FlatValue value_{FlatValue::Empty{}};
    std::vector<std::uint32_t> open_;
    std::vector<std::uint32_t> members_;  // per open collection: values added, keys and values alike
};

// The flat form of a yaml-cpp value, kinds and tags resolved as `yaml_value_kind` does; an undefined or null
// node gives an empty mapping when `mapping_when_null`.
FlatValue flat_value_of(const YAML::Node& node, bool mapping_when_null = true);
// A yaml-cpp value that `emit_yaml_value` writes and `yaml_values_equal` compares as the flat one.
YAML::Node yaml_node_of(FlatView value);
inline YAML::Node yaml_node_of(const FlatValue& value) { return yaml_node_of(value.root()); }

// `yaml_values_equal` for flat values: same kind and content, mappings regardless of entry order, floats equal
// when equal or both NaN, tags compared as written.
bool flat_values_equal(FlatView left, FlatView right);

}  // namespace pellora
