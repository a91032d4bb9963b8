#include "codec/strict_json_reader.h"

#include <cmath>
#include <unordered_set>

namespace pellora {
namespace {

constexpr std::size_t MAX_DEPTH = 128;

// Builds the document tree from the parser's events. nlohmann's own DOM would merge repeated keys silently.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return add(JsonDocumentValue{}); }
    bool boolean(bool value) override {
        JsonDocumentValue node;
        node.kind = JsonDocumentValue::Kind::Boolean;
        node.boolean = value;
        return add(std::move(node));
    }
    bool number_integer(number_integer_t value) override {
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
        JsonDocumentValue node;
        node.kind = JsonDocumentValue::Kind::Unsigned;
        node.unsigned_number = value;
        return add(std::move(node));
    }
    bool number_float(number_float_t value, const string_t&) override {
        if (!std::isfinite(value)) return fail("number out of range");
        JsonDocumentValue node;
        node.kind = JsonDocumentValue::Kind::Float;
        node.float_number = value;
        return add(std::move(node));
    }
    bool string(string_t& value) override {
        JsonDocumentValue node;
        node.kind = JsonDocumentValue::Kind::String;
        node.text = std::move(value);
        return add(std::move(node));
    }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) override {
        JsonDocumentValue node;
        node.kind = JsonDocumentValue::Kind::Object;
        return open(std::move(node));
    }
    bool key(string_t& value) override {
        pending_key_ = std::move(value);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        JsonDocumentValue node;
        node.kind = JsonDocumentValue::Kind::Array;
        return open(std::move(node));
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        return fail(error.what());
    }

    JsonDocumentValue root;
    std::string error;

private:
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

    bool open(JsonDocumentValue value) {
        if (stack_.size() >= MAX_DEPTH) return fail("recursion limit exceeded");
        // Only the innermost open container ever grows, so pointers to the open ones stay valid.
        stack_.push_back(place(std::move(value)));
        return true;
    }

    std::vector<JsonDocumentValue*> stack_;
    std::string pending_key_;
};

}  // namespace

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
    std::unordered_set<std::string_view> seen;
    for (const auto& member : members) {
        if (!seen.insert(member.first).second) return &member.first;
    }
    return nullptr;
}

Result<JsonDocumentValue> read_strict_json(std::string_view document) {
    // The parser would skip a leading byte-order mark on its own; a document here never has one.
    if (document.substr(0, 3) == "\xEF\xBB\xBF") return Error{"expected value at line 1 column 1"};
    // The parser also takes a NUL byte for the end of its input; in JSON text it is never valid.
    if (document.find('\0') != std::string_view::npos) return Error{"control character in JSON text"};
    TreeBuilder builder;
    bool complete = nlohmann::json::sax_parse(document.begin(), document.end(), &builder,
                                              nlohmann::json::input_format_t::json, /*strict=*/true,
                                              /*ignore_comments=*/false);
    if (!complete) return Error{builder.error.empty() ? std::string("invalid JSON") : builder.error};
    return std::move(builder.root);
}

}  // namespace pellora
