#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <yaml-cpp/yaml.h>

namespace pellora {

// The kinds of YAML value a node's entry can hold. yaml-cpp keeps every scalar as text, so the kind of a scalar
// is resolved the way a YAML 1.2 reader would: quoted scalars (tag "!") are texts, plain ones are matched against
// null, boolean, integer and float forms, and a scalar or collection with any other tag is a tagged value.
enum class YamlValueKind : std::uint8_t { Null, Boolean, Integer, Float, Text, List, Mapping, Tagged };

struct YamlScalarValue {
    YamlValueKind kind = YamlValueKind::Null;
    bool boolean = false;
    bool negative = false;        // for integers: held as signed when negative
    std::uint64_t magnitude = 0;  // for integers: unsigned value, or the two's complement bits of a signed one
    double number = 0.0;          // for floats
};

YamlValueKind yaml_value_kind(const YAML::Node& node);
// The value of a Null, Boolean, Integer or Float node (kind Text for anything else).
YamlScalarValue yaml_scalar_value(const YAML::Node& node);
// The value a scalar's spelling stands for as a plain (unquoted, untagged) scalar.
YamlScalarValue yaml_plain_scalar_value(std::string_view text);
// The tag of a tagged node as it should be shown, always beginning with one "!".
std::string yaml_tag_text(const YAML::Node& node);

// Builders that produce nodes whose kind reads back as built (texts are marked as quoted).
YAML::Node yaml_text(const std::string& text);

// Equality of YAML values: same kind and equal content; mappings compare regardless of entry order; floats are
// equal when equal or both NaN; tags compare without one leading "!".
bool yaml_values_equal(const YAML::Node& left, const YAML::Node& right);

// Whether `text`, written as a plain scalar, could be read back as a null, boolean, number, date or merge key by
// a YAML 1.1 or 1.2 reader. Errs on the side of quoting.
bool yaml_text_needs_quotes(std::string_view text);

// Emits a text, double-quoted when `yaml_text_needs_quotes` says so or when it holds a YAML 1.1 line break, which
// is then escaped.
void emit_yaml_text(YAML::Emitter& out, const std::string& text);

// Emits a value with the same keys, order and value kinds, so that a YAML reader gets back what was read:
// texts that would read as another kind are quoted (yaml-cpp itself forgets that a scalar was quoted), tagged
// values keep their tag.
void emit_yaml_value(YAML::Emitter& out, const YAML::Node& node);

}  // namespace pellora
