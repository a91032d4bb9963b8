/*
 * Holds a YAML value as one pre-order array of items plus one text buffer, read through
 * lightweight views. Each item records where its tag and scalar text lie in the buffer, its kind,
 * its member count and its extent: the number of items its subtree spans, itself included, so
 * stepping over a subtree is one addition. FlatBuilder fills the arrays through begin, scalar and
 * end calls that must nest and balance, and take copies the finished value out. Converters go to
 * and from yaml-cpp nodes, and the equality check compares two views by structure.
 */
#include "codec/flat_yaml.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace pellora {

// ---- views ----

const FlatItem& FlatView::item() const {
    // A value that was moved from holds no items; it reads as the empty mapping it was made as.
    static const FlatItem empty_mapping{.offset = 0, .length = 0, .extent = 1, .tag_length = 0,
                                        .kind = YamlValueKind::Mapping};
    // The methods shown call this only after checking owner_.
    const auto& items = owner_->items();
    return index_ < items.size() ? items[index_] : empty_mapping;
}

YamlValueKind FlatView::kind() const { return owner_ ? item().kind : YamlValueKind::Null; }

bool FlatView::tagged() const { return owner_ && item().tag_length > 0; }

// A tag is stored right before its scalar text at the item's offset, so the tag is the first
// tag_length bytes there.
std::string_view FlatView::tag() const {
    if (!owner_) return {};
    const FlatItem& it = item();
    return owner_->texts().substr(it.offset, it.tag_length);
}

std::string_view FlatView::text() const {
    if (!owner_) return {};
    const FlatItem& it = item();
    // For containers, length counts members rather than bytes and only the tag is stored, so they
    // have no text.
    if (it.kind == YamlValueKind::List || it.kind == YamlValueKind::Mapping) return {};
    return owner_->texts().substr(it.offset + it.tag_length, it.length);
}

// Booleans and numbers are parsed again from their stored text. Null carries only its kind, and
// every other kind, lists and mappings included, reports Text with no value.
YamlScalarValue FlatView::scalar() const {
    YamlScalarValue value;
    value.kind = kind();
    switch (value.kind) {
        case YamlValueKind::Null: return value;
        case YamlValueKind::Boolean:
        case YamlValueKind::Integer:
        case YamlValueKind::Float: return yaml_plain_scalar_value(text());
        default: value.kind = YamlValueKind::Text; return value;
    }
}

std::size_t FlatView::size() const {
    if (!owner_) return 0;
    const FlatItem& it = item();
    // A mapping's length counts pairs, so {a: 1, b: 2} has four child items but size 2.
    return it.kind == YamlValueKind::List || it.kind == YamlValueKind::Mapping ? it.length : 0;
}

// A linear walk over the elements; a position past the end gives an empty view.
FlatView FlatView::at(std::size_t position) const {
    if (!is_list()) return {};
    std::size_t at = 0;
    for (FlatView element : *this) {
        if (at++ == position) return element;
    }
    return {};
}

FlatView FlatView::operator[](std::string_view key) const {
    if (!is_mapping()) return {};
    // Children alternate key and value, so each round steps twice: once in the body and once in
    // the loop. Only scalar keys are matched by text, and with duplicate keys the first one wins.
    for (Iterator at = begin(), stop = end(); at != stop; ++at) {
        const FlatView found = *at;
        ++at;
        if (!found.is_list() && !found.is_mapping() && found.text() == key) return *at;
    }
    return {};
}

FlatView::Iterator& FlatView::Iterator::operator++() {
    // Skips the whole subtree. [[1, 2], 3] is stored as outer list, inner list, 1, 2, 3; the inner
    // list at index 1 has extent 3 and steps to the 3 at index 4.
    index_ += owner_->items()[index_].extent;
    return *this;
}

FlatView::Iterator FlatView::begin() const {
    if (size() == 0) return end();
    return Iterator(owner_, index_ + 1);
}

FlatView::Iterator FlatView::end() const {
    if (!owner_) return Iterator(nullptr, 0);
    return Iterator(owner_, index_ + item().extent);
}

// ---- building ----

FlatValue::FlatValue() {
    items_.push_back(FlatItem{.offset = 0, .length = 0, .extent = 1, .tag_length = 0,
                              .kind = YamlValueKind::Mapping});
}

std::uint32_t FlatBuilder::add_text(std::string_view text) {
    // Offsets are 32-bit, so a buffer that would pass 4294967295 bytes throws length_error rather
    // than wrapping.
    if (value_.texts_.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("value too large");
    const auto offset = static_cast<std::uint32_t>(value_.texts_.size());
    value_.texts_.append(text);
    return offset;
}

std::uint16_t FlatBuilder::tag_length(std::string_view tag) {
    if (tag.size() > std::numeric_limits<std::uint16_t>::max()) throw std::length_error("YAML tag too long");
    return static_cast<std::uint16_t>(tag.size());
}

void FlatBuilder::counted() {
    if (!members_.empty()) ++members_.back();
}

void FlatBuilder::scalar(YamlValueKind kind, std::string_view text, std::string_view tag) {
    // The tag length is checked before the member count changes.
    const std::uint16_t tag_bytes = tag_length(tag);
    counted();
    const std::uint32_t offset = add_text(tag);
    add_text(text);
    value_.items_.push_back(FlatItem{.offset = offset,
                                     .length = static_cast<std::uint32_t>(text.size()),
                                     .extent = 1,
                                     .tag_length = tag_bytes,
                                     .kind = kind});
}

void FlatBuilder::begin(YamlValueKind kind, std::string_view tag) {
    const std::uint16_t tag_bytes = tag_length(tag);
    counted();
    const std::uint32_t offset = add_text(tag);
    open_.push_back(static_cast<std::uint32_t>(value_.items_.size()));
    members_.push_back(0);
    value_.items_.push_back(FlatItem{.offset = offset, .length = 0, .extent = 1, .tag_length = tag_bytes, .kind = kind});
}

void FlatBuilder::end() {
    // Needs a container opened by begin and closes the innermost one; the extent counts every item
    // added since that begin, the container included.
    FlatItem& open = value_.items_[open_.back()];
    open.extent = static_cast<std::uint32_t>(value_.items_.size() - open_.back());
    open.length = open.kind == YamlValueKind::Mapping ? members_.back() / 2 : members_.back();
    open_.pop_back();
    members_.pop_back();
}

FlatValue FlatBuilder::take() {
    if (value_.items_.empty()) return FlatValue();
    // Thousands of these are kept, so each is copied out at its exact size; the builder keeps its own room for the
    // next one rather than growing it afresh.
    FlatValue built{FlatValue::Empty{}};
    built.items_.assign(value_.items_.begin(), value_.items_.end());
    built.texts_.assign(value_.texts_);
    value_.items_.clear();
    value_.texts_.clear();
    // The stacks are cleared too, so the next value starts fresh.
    open_.clear();
    members_.clear();
    return built;
}

// ---- yaml-cpp ----

namespace {

void add_node(FlatBuilder& out, const YAML::Node& node) {
    YamlValueKind kind = yaml_value_kind(node);
    std::string tag;
    if (kind == YamlValueKind::Tagged) tag = yaml_tag_text(node);
    switch (node.Type()) {
        case YAML::NodeType::Sequence:
            out.begin_list(tag);
            for (const YAML::Node& element : node) add_node(out, element);
            out.end();
            return;
        case YAML::NodeType::Map:
            out.begin_mapping(tag);
            // Key and value are added back to back, giving the alternating layout the mapping
            // readers expect.
            for (const auto& entry : node) {
                add_node(out, entry.first);
                add_node(out, entry.second);
            }
            out.end();
            return;
        case YAML::NodeType::Scalar:
            // A tagged scalar is stored, next to its tag, with the kind its text would have if
            // plain.
            if (kind == YamlValueKind::Tagged) kind = yaml_plain_scalar_value(node.Scalar()).kind;
            out.scalar(kind, node.Scalar(), tag);
            return;
        default: out.scalar(YamlValueKind::Null, {}); return;
    }
}

bool values_equal(FlatView left, FlatView right, bool ignore_tags) {
    // Tags must both be present and equal; the same values are then compared again with tags
    // ignored.
    if (!ignore_tags && (left.tagged() || right.tagged())) {
        if (!left.tagged() || !right.tagged() || left.tag() != right.tag()) return false;
        return values_equal(left, right, true);
    }
    const YamlValueKind kind = left.kind();
    if (kind != right.kind()) return false;
    switch (kind) {
        case YamlValueKind::List: {
            if (left.size() != right.size()) return false;
            auto other = right.begin();
            for (FlatView element : left) {
                if (!values_equal(element, *other, false)) return false;
                ++other;
            }
            return true;
        }
        case YamlValueKind::Mapping: {
            if (left.size() != right.size()) return false;
            // Key order does not matter. Each left key is looked up by a linear scan of the right
            // mapping, and only the value of the first equal key is compared, so the work grows
            // with the square of the mapping size.
            for (auto at = left.begin(), stop = left.end(); at != stop; ++at) {
                const FlatView key = *at;
                ++at;
                bool found = false;
                for (auto there = right.begin(), end = right.end(); there != end; ++there) {
                    const FlatView other_key = *there;
                    ++there;
                    if (values_equal(key, other_key, false)) {
                        found = values_equal(*at, *there, false);
                        break;
                    }
                }
                if (!found) return false;
            }
            return true;
        }
        case YamlValueKind::Text: return left.text() == right.text();
        case YamlValueKind::Null: return true;
        default: {
            const YamlScalarValue a = left.scalar();
            const YamlScalarValue b = right.scalar();
            if (kind == YamlValueKind::Boolean) return a.boolean == b.boolean;
            if (kind == YamlValueKind::Integer) return a.negative == b.negative && a.magnitude == b.magnitude;
            // Here NaN counts as equal to NaN, unlike a plain == on doubles.
            return a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
        }
    }
}

}  // namespace

FlatValue flat_value_of(const YAML::Node& node, bool mapping_when_null) {
    // A missing or null node becomes the empty mapping instead of a Null item.
    if (mapping_when_null && (!node.IsDefined() || node.IsNull())) return FlatValue();
    FlatBuilder out;
    add_node(out, node);
    return out.take();
}

YAML::Node yaml_node_of(FlatView value) {
    YAML::Node node;
    switch (value.kind()) {
        case YamlValueKind::List:
            node = YAML::Node(YAML::NodeType::Sequence);
            for (FlatView element : value) node.push_back(yaml_node_of(element));
            break;
        case YamlValueKind::Mapping:
            node = YAML::Node(YAML::NodeType::Map);
            for (auto at = value.begin(), stop = value.end(); at != stop; ++at) {
                YAML::Node key = yaml_node_of(*at);
                ++at;
                // force_insert keeps the stored key order and any duplicate keys, rather than
                // merging equal keys.
                node.force_insert(key, yaml_node_of(*at));
            }
            break;
        case YamlValueKind::Text: node = yaml_text(std::string(value.text())); break;
        case YamlValueKind::Null:
            // Only an untagged Null becomes a null node; a tagged one keeps its text as a scalar,
            // which carries the tag set below.
            if (!value.tagged()) return YAML::Node(YAML::NodeType::Null);
            node = YAML::Node(std::string(value.text()));
            break;
        default: node = YAML::Node(std::string(value.text())); break;
    }
    if (value.tagged()) node.SetTag(std::string(value.tag()));
    return node;
}

bool flat_values_equal(FlatView left, FlatView right) { return values_equal(left, right, false); }

}  // namespace pellora
