/*
 * Works out what a yaml-cpp node stands for under YAML 1.2 core-schema rules, compares two values
 * by that meaning, and writes nodes back so that a reader gets the same kinds. A node's tag
 * decides first. An empty or "?" tag sends the spelling through resolve_plain, a "!" tag makes it
 * quoted text, a core tag keeps the plain reading unless it is the str tag, and any other tag
 * makes it Tagged. Equality and emission both start from yaml_value_kind, so they agree on kinds.
 * Emission double-quotes any text whose plain spelling a YAML 1.1 or 1.2 reader would take for
 * something else, or that holds a non-ASCII line break.
 */
#include "codec/yaml_values.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <cctype>
#include <string_view>

#include "codec/json_text_writer.h"
#include "platform/ascii_text.h"

namespace pellora {
namespace {

// A tag starting with this prefix is a core-schema tag. Such a tag never makes a node Tagged.
constexpr std::string_view CORE_TAG_PREFIX = "tag:yaml.org,2002:";

// Only these exact spellings match, so "nULL" is text. Empty text counts as null, so an empty
// plain scalar resolves to Null.
bool is_null_text(std::string_view text) {
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> boolean_text(std::string_view text) {
    if (text == "true" || text == "True" || text == "TRUE") return true;
    if (text == "false" || text == "False" || text == "FALSE") return false;
    return std::nullopt;
}

// A character whose value is negative, or not below `base`, rejects the whole text. Empty text is
// refused, so a lone sign or a bare prefix never reads as a number.
bool all_digits(std::string_view text, int base) {
    if (text.empty()) return false;
    for (char c : text) {
        const int digit = hex_digit_value(static_cast<unsigned char>(c));
        if (digit < 0 || digit >= base) return false;
    }
    return true;
}

// Integers of the YAML 1.2 core schema (decimal, 0x, 0o, 0b, optional sign). A decimal with a leading zero
// followed by more digits is text, as in YAML 1.2; a value beyond 64 bits is left to the float rules.
std::optional<YamlScalarValue> integer_text(std::string_view text) {
    // The sign is stripped before the prefix test, so a sign may precede any base: "-0x10" reads
    // as -16.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // Requiring size > 2 keeps at least one digit after the prefix. A bare "0x" falls into the
    // leading-zero branch and is refused there.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
        base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        // For example "007" and "00" are not integers here; resolve_plain then makes them text.
        return std::nullopt;
    }
    if (!all_digits(text, base)) return std::nullopt;
    std::uint64_t magnitude = 0;
    // from_chars reports result_out_of_range above 2^64-1, so such spellings are refused here.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    YamlScalarValue value;
    value.kind = YamlValueKind::Integer;
    // "-0" keeps negative false and magnitude 0, so it equals "0".
    if (negative && magnitude != 0) {
        // The largest accepted negative magnitude is 2^63, which is int64 min.
        // "-9223372036854775809" is refused and left to the float rules.
        if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
        value.negative = true;
        // For example "-5" stores 0xFFFFFFFFFFFFFFFB with negative set.
        value.magnitude = 0 - magnitude;  // two's complement bits of the negative value
    } else {
        value.magnitude = magnitude;
    }
    return value;
}

// Accepts only .inf/.nan spellings and the decimal grammar below. Anything else, and any
// finite-looking spelling that overflows, gives nullopt.
std::optional<double> float_text(std::string_view text) {
    std::string_view unsigned_text = text;
    bool negative = false;
    if (!unsigned_text.empty() && (unsigned_text.front() == '+' || unsigned_text.front() == '-')) {
        negative = unsigned_text.front() == '-';
        unsigned_text.remove_prefix(1);
    }
    if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // This test uses the signed text, so "-.nan" is not NaN. It then fails the digit grammar
    // because neither integer nor fraction digits are found.
    if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    // [0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)? or \.[0-9]+([eE][-+]?[0-9]+)?
    std::string_view rest = unsigned_text;
    auto take_digits = [&rest] {
        std::size_t count = 0;
        while (count < rest.size() && std::isdigit(static_cast<unsigned char>(rest[count]))) ++count;
        rest.remove_prefix(count);
        return count;
    };
    // "5." passes with one integer digit and an empty fraction, and ".5" passes with one fraction
    // digit. A lone "." fails the check below.
    std::size_t integer_digits = take_digits();
    std::size_t fraction_digits = 0;
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        fraction_digits = take_digits();
    }
    if (integer_digits == 0 && fraction_digits == 0) return std::nullopt;
    if (!rest.empty() && (rest.front() == 'e' || rest.front() == 'E')) {
        rest.remove_prefix(1);
        if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
        // The exponent needs digits, so "1e" and "1e+" are refused.
        if (take_digits() == 0) return std::nullopt;
    }
    if (!rest.empty()) return std::nullopt;
    // The copy gives strtod the null-terminated text it needs, because the string_view need not
    // end in one.
    std::string copy(text.front() == '+' ? text.substr(1) : text);
    errno = 0;
    double value = std::strtod(copy.c_str(), nullptr);
    // A spelling such as "1e999" overflows to infinity and is refused, so it resolves as text, not
    // as a number.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// "0123": digits with a leading zero are text in YAML 1.2, not an octal or a float.
bool leading_zero_digits(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return text.size() > 1 && text.front() == '0' && all_digits(text.substr(1), 10);
}

// The value a plain (unquoted, untagged) scalar stands for.
YamlScalarValue resolve_plain(std::string_view text) {
    YamlScalarValue value;
    if (is_null_text(text)) return value;
    if (auto boolean = boolean_text(text)) {
        value.kind = YamlValueKind::Boolean;
        value.boolean = *boolean;
        return value;
    }
    if (auto integer = integer_text(text)) return *integer;
    if (leading_zero_digits(text)) {
        value.kind = YamlValueKind::Text;
        return value;
    }
    if (auto number = float_text(text)) {
        value.kind = YamlValueKind::Float;
        value.number = *number;
        return value;
    }
    value.kind = YamlValueKind::Text;
    return value;
}

// An empty or "?" tag means the node has no explicit tag, so its spelling decides its kind.
bool is_plain_tag(const std::string& tag) { return tag.empty() || tag == "?"; }

// rfind anchored at position 0 is a prefix test.
bool is_core_tag(const std::string& tag) { return tag.rfind(CORE_TAG_PREFIX, 0) == 0; }

// The kind of a node looked at without its tag.
YamlValueKind untagged_kind(const YAML::Node& node, bool quoted) {
    switch (node.Type()) {
        case YAML::NodeType::Sequence: return YamlValueKind::List;
        case YAML::NodeType::Map: return YamlValueKind::Mapping;
        case YAML::NodeType::Scalar: return quoted ? YamlValueKind::Text : resolve_plain(node.Scalar()).kind;
        default: return YamlValueKind::Null;
    }
}

// A "!" tag only marks quoted text and core tags keep the plain reading, so neither counts as
// tagged.
bool is_tagged(const YAML::Node& node) {
    if (!node.IsDefined()) return false;
    const std::string& tag = node.Tag();
    return !is_plain_tag(tag) && tag != "!" && !is_core_tag(tag);
}

// Text compares raw spellings. Other kinds compare resolved values, so "0x10" equals "16", "1.0"
// equals "1.00", and two NaNs are equal.
bool scalars_equal(const YAML::Node& left, const YAML::Node& right, YamlValueKind kind) {
    if (kind == YamlValueKind::Text) return left.Scalar() == right.Scalar();
    YamlScalarValue a = yaml_scalar_value(left);
    YamlScalarValue b = yaml_scalar_value(right);
    switch (kind) {
        case YamlValueKind::Null: return true;
        case YamlValueKind::Boolean: return a.boolean == b.boolean;
        case YamlValueKind::Integer: return a.negative == b.negative && a.magnitude == b.magnitude;
        case YamlValueKind::Float: return a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
        default: return false;
    }
}

bool values_equal(const YAML::Node& left, const YAML::Node& right, bool ignore_tags);

// Equal sizes are checked first. Then, for each left entry, the first right key equal to it
// decides the match through its value. Entry order does not matter, and the scan is quadratic in
// the entry count.
bool mappings_equal(const YAML::Node& left, const YAML::Node& right) {
    if (left.size() != right.size()) return false;
    for (const auto& entry : left) {
        bool found = false;
        for (const auto& other : right) {
            if (values_equal(entry.first, other.first, false)) {
                found = values_equal(entry.second, other.second, false);
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

// A tagged node never equals an untagged one. With ignore_tags, the top nodes' tags have already
// matched, so only this level is read plainly; children compare with their tags again.
bool values_equal(const YAML::Node& left, const YAML::Node& right, bool ignore_tags) {
    if (!ignore_tags && (is_tagged(left) || is_tagged(right))) {
        if (!is_tagged(left) || !is_tagged(right)) return false;
        if (yaml_tag_text(left) != yaml_tag_text(right)) return false;
        return values_equal(left, right, true);
    }
    YamlValueKind kind = ignore_tags ? untagged_kind(left, false) : yaml_value_kind(left);
    YamlValueKind other = ignore_tags ? untagged_kind(right, false) : yaml_value_kind(right);
    if (kind != other) return false;
    switch (kind) {
        case YamlValueKind::List: {
            if (left.size() != right.size()) return false;
            for (std::size_t i = 0; i < left.size(); ++i) {
                if (!values_equal(left[i], right[i], false)) return false;
            }
            return true;
        }
        case YamlValueKind::Mapping: return mappings_equal(left, right);
        default: return scalars_equal(left, right, kind);
    }
}

}  // namespace

// For example, a quoted '12' (tag "!") gives Text and a plain 12 gives Integer. With a core tag, a
// scalar 12 still reads as Integer and abc as Text, unless the tag is the str one.
YamlValueKind yaml_value_kind(const YAML::Node& node) {
    if (!node.IsDefined() || node.IsNull()) return YamlValueKind::Null;
    const std::string& tag = node.Tag();
    if (is_plain_tag(tag)) return untagged_kind(node, false);
    if (tag == "!") return untagged_kind(node, true);
    if (is_core_tag(tag)) return untagged_kind(node, tag == std::string(CORE_TAG_PREFIX) + "str");
    return YamlValueKind::Tagged;
}

// Tagged nodes fall back to the plain reading of their content. Text, List and Mapping all come
// back as kind Text with no content. For scalars, resolve_plain runs again so that the value
// fields are filled.
YamlScalarValue yaml_scalar_value(const YAML::Node& node) {
    YamlScalarValue value;
    value.kind = yaml_value_kind(node);
    if (value.kind == YamlValueKind::Tagged) value.kind = untagged_kind(node, false);
    if (value.kind == YamlValueKind::Null) return value;
    if (value.kind != YamlValueKind::Boolean && value.kind != YamlValueKind::Integer &&
        value.kind != YamlValueKind::Float) {
        value.kind = YamlValueKind::Text;
        return value;
    }
    return resolve_plain(node.Scalar());
}

YamlScalarValue yaml_plain_scalar_value(std::string_view text) { return resolve_plain(text); }

// "!x" stays as it is and "x" becomes "!x", so two tags that differ only by that one "!" compare
// equal.
std::string yaml_tag_text(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    if (!tag.empty() && tag.front() == '!') return tag;
    return "!" + tag;
}

// The "!" tag makes yaml_value_kind treat the node as quoted text, so yaml_text("true") stays Text
// and is emitted double-quoted.
YAML::Node yaml_text(const std::string& text) {
    YAML::Node node(text);
    node.SetTag("!");
    return node;
}

bool yaml_values_equal(const YAML::Node& left, const YAML::Node& right) { return values_equal(left, right, false); }

namespace {

// The tag always begins with "!" because it comes from yaml_tag_text. "!!x" goes out as the
// secondary tag "x"; any other tag goes out as a local tag, with one "!" dropped.
void emit_tag(YAML::Emitter& out, const std::string& tag) {
    if (tag.rfind("!!", 0) == 0)
        out << YAML::SecondaryTag(tag.substr(2));
    else
        out << YAML::LocalTag(tag.substr(1));
}

}  // namespace

// Words match regardless of case, so "Yes" and "NULL" are quoted. "1abc", "+1", "-.inf" and ".5"
// are quoted too. "-a" is not, and neither is a lone "-" because of the size test.
bool yaml_text_needs_quotes(std::string_view text) {
    if (text.empty()) return true;
    for (std::string_view word : {"~", "null", "true", "false", "yes", "no", "on", "off", "y", "n", "<<", "="})
        if (equals_ignoring_ascii_case(text, word)) return true;
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // Numbers, dates and YAML 1.1 base-60 forms all begin with a digit, a sign or a dot (".inf", ".nan", ".5").
    if (digit(text[0])) return true;
    if ((text[0] == '+' || text[0] == '-' || text[0] == '.') && text.size() > 1) {
        char next = ascii_lowercase(text[1]);
        if (digit(next) || next == '.' || next == 'i' || next == 'n') return true;
    }
    return false;
}

namespace {

// The characters beyond ASCII that a YAML 1.1 reader takes for line breaks: NEL (U+0085), and the line and
// paragraph separators (U+2028, U+2029).
struct YamlLineBreaks {
    bool next_line = false;
    bool separators = false;
};

// NEL, LS and PS are encoded in UTF-8 as C2 85, E2 80 A8 and E2 80 A9. Each step needs two bytes
// left. Near the end, substr yields fewer than two bytes, which never match.
YamlLineBreaks yaml11_line_breaks(std::string_view text) {
    YamlLineBreaks found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\xC2' && text[i + 1] == '\x85') found.next_line = true;
        if (text[i] == '\xE2' && text.substr(i + 1, 2) == "\x80\xA8") found.separators = true;
        if (text[i] == '\xE2' && text.substr(i + 1, 2) == "\x80\xA9") found.separators = true;
    }
    return found;
}

}  // namespace

void emit_yaml_text(YAML::Emitter& out, const std::string& text) {
    // The emitter leaves NEL, LS and PS raw in plain texts and LS and PS raw in quoted ones. A YAML 1.1 reader
    // breaks the line there, so such texts are double-quoted, where NEL is escaped; LS and PS only come out escaped
    // when all of the text beyond ASCII is.
    const YamlLineBreaks breaks = yaml11_line_breaks(text);
    if (breaks.next_line || breaks.separators || yaml_text_needs_quotes(text)) out << YAML::DoubleQuoted;
    // Only LS and PS turn on escaping of all non-ASCII. A text with NEL alone keeps its other
    // non-ASCII characters raw.
    if (breaks.separators) out << YAML::EscapeNonAscii;
    out << text;
}

// The kind is taken before the type switch, and only a Tagged kind writes a tag. Null and
// undefined nodes report Null, so they never get one. Collections recurse in the node's own order.
void emit_yaml_value(YAML::Emitter& out, const YAML::Node& node) {
    const YamlValueKind kind = yaml_value_kind(node);
    if (kind == YamlValueKind::Tagged) emit_tag(out, yaml_tag_text(node));
    switch (node.Type()) {
        case YAML::NodeType::Sequence:
            out << YAML::BeginSeq;
            for (const auto& item : node) emit_yaml_value(out, item);
            out << YAML::EndSeq;
            return;
        case YAML::NodeType::Map:
            out << YAML::BeginMap;
            for (const auto& entry : node) {
                out << YAML::Key;
                emit_yaml_value(out, entry.first);
                out << YAML::Value;
                emit_yaml_value(out, entry.second);
            }
            out << YAML::EndMap;
            return;
        case YAML::NodeType::Scalar:
            break;
        default:
            out << YAML::Null;
            return;
    }
    // A scalar whose plain spelling means null, such as an empty or "~" plain scalar, is written
    // as the emitter's null.
    switch (kind) {
        case YamlValueKind::Null:
            out << YAML::Null;
            break;
        case YamlValueKind::Boolean:
            // Booleans go out through the emitter's bool output, so "TRUE" comes back in the
            // emitter's own spelling.
            out << yaml_scalar_value(node).boolean;
            break;
        case YamlValueKind::Integer:
        case YamlValueKind::Float:
            // The number's own spelling is a valid plain scalar and reads back as the same number.
            out << node.Scalar();
            break;
        // Text and tagged scalars go through emit_yaml_text. So a quoted "true" that was read in
        // as Text comes out double-quoted again.
        default:
            emit_yaml_text(out, node.Scalar());
            break;
    }
}

}  // namespace pellora
