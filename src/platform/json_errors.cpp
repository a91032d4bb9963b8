/*
 * Builds the English texts for failures in reading JSON. describe_json_value names a value's kind,
 * adding the value itself for scalars, and invalid_type_message wraps that text; the other two
 * functions word unknown variants and missing fields. No state is shared.
 */
#include "platform/json_errors.h"

namespace pellora {

std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
        // dump() writes the string with its quotes and escapes, so "a" reads as: string "a".
        case nlohmann::json::value_t::string: return "string " + value.dump();
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        case nlohmann::json::value_t::binary: return "byte array";
        // A discarded value, like any type not listed, falls through to "unit value".
        case nlohmann::json::value_t::discarded: break;
    }
    return "unit value";
}

std::string invalid_type_message(const nlohmann::json& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> allowed) {
    std::string text = "unknown variant `" + std::string(found) + "`, expected one of ";
    // For found "x" and allowed {"a", "b"} the text is "unknown variant `x`, expected one of `a`,
    // `b`". An empty list leaves it ending in "one of ".
    for (size_t i = 0; i < allowed.size(); ++i) {
        if (i > 0) text += ", ";
        text += "`" + std::string(allowed[i]) + "`";
    }
    return text;
}

std::string missing_field_message(std::string_view field) {
    return "missing field `" + std::string(field) + "`";
}

}  // namespace pellora
