#include "codec/strict_json_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "codec/json_text_writer.h"

namespace pellora {
namespace {

constexpr std::size_t MAX_DEPTH = 128;

// The first key of a mapping that an earlier key already spells. Thousands of small mappings are checked at once:
// up to a few dozen keys, comparing each with those before it costs less than a hash set.
std::optional<std::string_view> first_repeated_key(FlatView mapping) {
    constexpr std::size_t FEW = 32;
    std::array<std::string_view, FEW> keys;
    std::size_t counted = 0;
    std::unordered_set<std::string_view> many;
    for (auto at = mapping.begin(), stop = mapping.end(); at != stop; ++at) {
        const std::string_view key = (*at).text();
        ++at;
        if (counted < FEW) {
            if (std::find(keys.begin(), keys.begin() + counted, key) != keys.begin() + counted) return key;
            keys[counted++] = key;
            if (counted == FEW) many.insert(keys.begin(), keys.end());
        } else if (!many.insert(key).second) {
            return key;
        }
    }
    return std::nullopt;
}

// Builds the document tree from the parser's events. nlohmann's own DOM would merge repeated keys silently.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(const StrictJsonOptions& options) : options_(options) {}

    bool null() override {
        if (capturing()) return flat_scalar(YamlValueKind::Null, {});
        return add(JsonDocumentValue{});
    }
    bool boolean(bool value) override {
        if (capturing()) return flat_scalar(YamlValueKind::Boolean, value ? "true" : "false");
        JsonDocumentValue node;
        node.kind = JsonDocumentValue::Kind::Boolean;
        node.boolean = value;
        return add(std::move(node));
    }
    bool number_integer(number_integer_t value) override {
        if (capturing())
            return value == 0 ? flat_scalar(YamlValueKind::Float, json_number_text(-0.0))
                              : flat_scalar(YamlValueKind::Integer, std::to_string(value));
        JsonDocumentValue node;
        if (value == 0) {
            // Only "-0" arrives here as zero (plain integers without a sign are reported unsigned); it reads as the
            // float -0.0, as a strict reader keeps the sign.
            node.kind = JsonDocumentValue::Kind::Float;
            node.float_number = -0.0;
        } else {
            node.kind = JsonDocumentValue::Kind::Signed;
            node.signed_number = value;
        }
        return add(std::move(node));
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (capturing()) return flat_scalar(YamlValueKind::Integer, std::to_string(value));
        JsonDocumentValue node;
        node.kind = JsonDocumentValue::Kind::Unsigned;
        node.unsigned_number = value;
        return add(std::move(node));
    }
    bool number_float(number_float_t value, const string_t&) override {
        if (!std::isfinite(value)) return fail("number out of range");
        if (capturing()) return flat_scalar(YamlValueKind::Float, json_number_text(value));
        JsonDocumentValue node;
        node.kind = JsonDocumentValue::Kind::Float;
        node.float_number = value;
        return add(std::move(node));
    }
    bool string(string_t& value) override {
        if (capturing()) return flat_scalar(YamlValueKind::Text, value);
        JsonDocumentValue node;
        node.kind = JsonDocumentValue::Kind::String;
        node.text = std::move(value);
        return add(std::move(node));
    }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) override {
        if (capturing() || captured_here()) return flat_open(true);
        JsonDocumentValue node;
        node.kind = JsonDocumentValue::Kind::Object;
        const Role role = stack_.size() == 2 && roles_.back() == Role::List ? Role::ListElement : Role::Other;
        return open(std::move(node), role);
    }
    bool key(string_t& value) override {
        if (capturing()) return flat_scalar(YamlValueKind::Text, value);
        pending_key_ = std::move(value);
        return true;
    }
    bool end_object() override {
        if (capturing()) return flat_close(true);
        const Role role = roles_.back();
        stack_.pop_back();
        roles_.pop_back();
        if (role == Role::ListElement && options_.element && !element_refused_) {
            // Handed over and dropped at once, so the list's objects are never all held as a tree.
            std::vector<JsonDocumentValue>& list = stack_.back()->elements;
            if (options_.element(list.back()))
                list.pop_back();
            else
                element_refused_ = true;
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (capturing()) return flat_open(false);
        JsonDocumentValue node;
        node.kind = JsonDocumentValue::Kind::Array;
        const bool list = stack_.size() == 1 && !options_.list.empty() && pending_key_ == options_.list;
        return open(std::move(node), list ? Role::List : Role::Other);
    }
    bool end_array() override {
        if (capturing()) return flat_close(false);
        stack_.pop_back();
        roles_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override {
        return fail(failure.what());
    }

    JsonDocumentValue root;
    std::string error;

private:
    enum class Role : std::uint8_t { Other, List, ListElement };

    bool capturing() const { return !flat_open_.empty(); }
    bool captured_here() const {
        return !options_.member.empty() && stack_.size() == 3 && roles_.back() == Role::ListElement &&
               pending_key_ == options_.member;
    }

    bool flat_scalar(YamlValueKind kind, std::string_view text) {
        flat_.scalar(kind, text);
        return true;
    }

    bool flat_open(bool mapping) {
        if (stack_.size() + flat_open_.size() >= MAX_DEPTH) return fail("recursion limit exceeded");
        flat_open_.push_back(flat_.values());
        if (mapping) flat_.begin_mapping();
        else flat_.begin_list();
        return true;
    }

    bool flat_close(bool mapping) {
        const std::size_t index = flat_open_.back();
        flat_open_.pop_back();
        flat_.end();
        if (mapping && (!flat_repeated_ || index < flat_repeated_index_)) {
            if (auto repeated = first_repeated_key(flat_.view(index))) {
                flat_repeated_ = std::string(*repeated);
                flat_repeated_index_ = index;
            }
        }
        if (capturing()) return true;
        JsonDocumentValue node;
        node.kind = JsonDocumentValue::Kind::Object;
        node.flat = std::make_shared<JsonFlatObject>(JsonFlatObject{flat_.take(), std::move(flat_repeated_)});
        flat_repeated_.reset();
        return add(std::move(node));
    }

    bool fail(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }

    // Places a value in the open container (or as the root) and returns where it now lives.
    JsonDocumentValue* place(JsonDocumentValue value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        JsonDocumentValue& parent = *stack_.back();
        if (parent.kind == JsonDocumentValue::Kind::Array) {
            parent.elements.push_back(std::move(value));
            return &parent.elements.back();
        }
        parent.members.emplace_back(std::move(pending_key_), std::move(value));
        return &parent.members.back().second;
    }

    bool add(JsonDocumentValue value) {
        place(std::move(value));
        return true;
    }

    bool open(JsonDocumentValue value, Role role) {
        if (stack_.size() >= MAX_DEPTH) return fail("recursion limit exceeded");
        // Only the innermost open container ever grows, so pointers to the open ones stay valid.
        stack_.push_back(place(std::move(value)));
        roles_.push_back(role);
        return true;
    }

    const StrictJsonOptions& options_;
    std::vector<JsonDocumentValue*> stack_;
    std::vector<Role> roles_;
    std::string pending_key_;
    FlatBuilder flat_;
    std::vector<std::size_t> flat_open_;
    std::optional<std::string> flat_repeated_;
    std::size_t flat_repeated_index_ = 0;
    bool element_refused_ = false;
};

// The bytes of a document read piece by piece, as the parser takes them one at a time. It also notes what
// `read_strict_json` refuses before parsing: a leading byte-order mark (which the parser would skip) and a NUL
// byte (which it would take for the end).
class PieceStream {
public:
    explicit PieceStream(const JsonPieces& next_piece) : next_piece_(next_piece) {}

    // Whether no byte is left; fetches the next piece when this one is used up.
    bool at_end() {
        while (position_ == piece_.size()) {
            if (ended_) return true;
            auto piece = next_piece_();
            if (!piece) {
                failure_ = std::move(piece).take_error();
                ended_ = true;
            } else if (piece.value().empty()) {
                ended_ = true;
            } else {
                piece_ = piece.value();
                position_ = 0;
            }
        }
        return false;
    }
    char current() const { return piece_[position_]; }
    void advance() {
        const char byte = piece_[position_++];
        if (byte == '\0') nul_seen_ = true;
        if (delivered_ < 3) opening_[delivered_] = byte;
        ++delivered_;
    }

    const std::optional<Error>& failure() const { return failure_; }
    bool nul_seen() const { return nul_seen_; }
    bool opens_with_mark() const { return delivered_ >= 3 && std::string_view(opening_, 3) == "\xEF\xBB\xBF"; }

private:
    const JsonPieces& next_piece_;
    std::string_view piece_;
    std::size_t position_ = 0;
    bool ended_ = false;
    std::optional<Error> failure_;
    bool nul_seen_ = false;
    char opening_[3] = {};
    std::size_t delivered_ = 0;
};

// An input iterator over a PieceStream, in the form the parser takes; the default one is the end.
class PieceIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    PieceIterator() = default;
    explicit PieceIterator(PieceStream* stream) : stream_(stream) {}

    char operator*() const { return stream_->current(); }
    PieceIterator& operator++() {
        stream_->advance();
        return *this;
    }
    PieceIterator operator++(int) {
        PieceIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const PieceIterator& other) const { return at_end() == other.at_end(); }
    bool operator!=(const PieceIterator& other) const { return !(*this == other); }

private:
    bool at_end() const { return stream_ == nullptr || stream_->at_end(); }

    PieceStream* stream_ = nullptr;
};

}  // namespace

JsonDocumentValue::JsonDocumentValue() = default;
JsonDocumentValue::JsonDocumentValue(const JsonDocumentValue&) = default;
JsonDocumentValue::JsonDocumentValue(JsonDocumentValue&&) noexcept = default;
JsonDocumentValue& JsonDocumentValue::operator=(const JsonDocumentValue&) = default;
JsonDocumentValue& JsonDocumentValue::operator=(JsonDocumentValue&&) noexcept = default;
JsonDocumentValue::~JsonDocumentValue() = default;

nlohmann::json JsonDocumentValue::describe() const {
    switch (kind) {
        case Kind::Null: return nullptr;
        case Kind::Boolean: return boolean;
        case Kind::Unsigned: return unsigned_number;
        case Kind::Signed: return signed_number;
        case Kind::Float: return float_number;
        case Kind::String: return text;
        case Kind::Array: return nlohmann::json::array();
        case Kind::Object: return nlohmann::json::object();
    }
    return nullptr;
}

const std::string* JsonDocumentValue::repeated_key() const {
    // Records have a handful of keys: comparing each with those before it needs no hash set.
    if (members.size() <= 32) {
        for (auto at = members.begin(); at != members.end(); ++at) {
            for (auto before = members.begin(); before != at; ++before)
                if (before->first == at->first) return &at->first;
        }
        return nullptr;
    }
    std::unordered_set<std::string_view> seen;
    for (const auto& member : members) {
        if (!seen.insert(member.first).second) return &member.first;
    }
    return nullptr;
}

Result<JsonDocumentValue> read_strict_json(std::string_view document, const StrictJsonOptions& options) {
    // The parser would skip a leading byte-order mark on its own; a document here never has one.
    if (document.substr(0, 3) == "\xEF\xBB\xBF") return Error{"expected value at line 1 column 1"};
    // The parser also takes a NUL byte for the end of its input; in JSON text it is never valid.
    if (document.find('\0') != std::string_view::npos) return Error{"control character in JSON text"};
    TreeBuilder builder(options);
    bool complete = nlohmann::json::sax_parse(document.begin(), document.end(), &builder,
                                              nlohmann::json::input_format_t::json, /*strict=*/true,
                                              /*ignore_comments=*/false);
    if (!complete) return Error{builder.error.empty() ? std::string("invalid JSON") : builder.error};
    return std::move(builder.root);
}

}  // namespace pellora

namespace pellora {

Result<JsonDocumentValue> read_strict_json_pieces(const JsonPieces& next_piece, const StrictJsonOptions& options) {
    PieceStream stream(next_piece);
    TreeBuilder builder(options);
    const bool complete = nlohmann::json::sax_parse(PieceIterator(&stream), PieceIterator(), &builder,
                                                    nlohmann::json::input_format_t::json, /*strict=*/true,
                                                    /*ignore_comments=*/false);
    if (stream.failure()) return *stream.failure();
    if (stream.opens_with_mark()) return Error{"expected value at line 1 column 1"};
    if (stream.nul_seen()) return Error{"control character in JSON text"};
    if (!complete) return Error{builder.error.empty() ? std::string("invalid JSON") : builder.error};
    return std::move(builder.root);
}

}  // namespace pellora
