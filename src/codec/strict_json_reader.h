#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/flat_yaml.h"
#include "platform/result.h"

namespace pellora {

// An object read straight into its YAML form (see `StrictJsonOptions`). Its keys are texts, its numbers keep
// their kind; `repeated_key` is the first key that occurs twice in one of its objects (the outer ones first).
struct JsonFlatObject {
    FlatValue value;
    std::optional<std::string> repeated_key;
};

// One JSON value as written in a document: object members stay in document order and a repeated key is kept
// (so readers can refuse it where it matters), and numbers keep their written form: an integer without fraction
// or exponent is Unsigned or Signed, everything else (and "-0") is Float.
struct JsonDocumentValue {
    enum class Kind : std::uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_number = 0;
    std::int64_t signed_number = 0;
    double float_number = 0.0;
    std::string text;
    std::vector<JsonDocumentValue> elements;
    std::vector<std::pair<std::string, JsonDocumentValue>> members;
    // An object read straight into its YAML form: `members` stays empty. Its reader may take the value.
    std::shared_ptr<JsonFlatObject> flat;

    // Defined where the type is complete: a pair holding this type is checked for its special members, and a
    // class's own implicit ones are not declared before its closing brace (clang refuses the header otherwise).
    JsonDocumentValue();
    JsonDocumentValue(const JsonDocumentValue&);
    JsonDocumentValue(JsonDocumentValue&&) noexcept;
    JsonDocumentValue& operator=(const JsonDocumentValue&);
    JsonDocumentValue& operator=(JsonDocumentValue&&) noexcept;
    ~JsonDocumentValue();

    // A stand-in for error messages ("integer `1`", "map", …).
    nlohmann::json describe() const;
    // The first key that occurs twice in this object, if any.
    const std::string* repeated_key() const;
};

// Reads one document of strict JSON (RFC 8259, UTF-8): no comments, no trailing commas, no NaN, no byte-order
// mark, only blanks, tabs, line feeds and carriage returns around the value; nesting deeper than 128 fails.
// Objects that are read straight into their YAML form: under `member` in each object of the list under `list`
// in the top-level object. Thousands of them are read at once, and a tree of JSON values would cost many times
// their size.
struct StrictJsonOptions {
    std::string_view list;
    std::string_view member;
    // When given, each object of that list is handed here as soon as it is read, and left out of the tree when
    // this takes it. From the first one it does not take on, every element stays in the list, so a reader of the
    // list meets what was not taken in document order.
    std::function<bool(JsonDocumentValue& element)> element;
};

Result<JsonDocumentValue> read_strict_json(std::string_view document, const StrictJsonOptions& options = {});

// The next piece of a document; an empty piece ends it. A failure ends the read with its text.
using JsonPieces = std::function<Result<std::string_view>()>;

// `read_strict_json` of a document read piece by piece, so that a large one is never held whole.
Result<JsonDocumentValue> read_strict_json_pieces(const JsonPieces& next_piece, const StrictJsonOptions& options = {});

}  // namespace pellora
