/*
 * Checks how scalar kinds are resolved from yaml-cpp nodes, and that emitting keeps each kind, so
 * a quoted '443' stays text and a bare 443 stays an integer after a write and a read.
 */
#include <gtest/gtest.h>

#include "codec/yaml_values.h"

namespace pellora {
namespace {

TEST(YamlValueKinds, ScalarsResolveAsAYamlReaderWould) {
    // Plain 0123 and 1.2.3 resolve as text, not as numbers; an empty value is null, and hex or a
    // leading plus still give integers.
    YAML::Node document = YAML::Load(R"(
null1: ~
null2: null
null3:
bool1: true
bool2: FALSE
int1: 443
int2: -3
int3: 0x1F
int4: +7
float1: 1.0
float2: 1e3
float3: .inf
float4: -.Inf
float5: .nan
text1: '443'
text2: "true"
text3: hello
text4: 0123
text5: 1.2.3
text6: !!str 12
tagged: !custom 12
list: [1]
map: {a: 1}
)");
    // Each key of the document above is listed with the kind it must resolve to, one case per
    // scalar form.
    const std::pair<const char*, YamlValueKind> cases[] = {
        {"null1", YamlValueKind::Null},     {"null2", YamlValueKind::Null},     {"null3", YamlValueKind::Null},
        {"bool1", YamlValueKind::Boolean},  {"bool2", YamlValueKind::Boolean},  {"int1", YamlValueKind::Integer},
        {"int2", YamlValueKind::Integer},   {"int3", YamlValueKind::Integer},   {"int4", YamlValueKind::Integer},
        {"float1", YamlValueKind::Float},   {"float2", YamlValueKind::Float},   {"float3", YamlValueKind::Float},
        {"float4", YamlValueKind::Float},   {"float5", YamlValueKind::Float},   {"text1", YamlValueKind::Text},
        {"text2", YamlValueKind::Text},     {"text3", YamlValueKind::Text},     {"text4", YamlValueKind::Text},
        {"text5", YamlValueKind::Text},     {"text6", YamlValueKind::Text},     {"tagged", YamlValueKind::Tagged},
        {"list", YamlValueKind::List},      {"map", YamlValueKind::Mapping},
    };
    for (const auto& [key, kind] : cases) EXPECT_EQ(yaml_value_kind(document[key]), kind) << key;
    // A negative integer keeps its magnitude as the unsigned wrap of the value, here
    // static_cast<uint64_t>(-3), with the negative flag set; 0x1F gives a magnitude of 31.
    EXPECT_EQ(yaml_scalar_value(document["int2"]).magnitude, static_cast<std::uint64_t>(-3));
    EXPECT_TRUE(yaml_scalar_value(document["int2"]).negative);
    EXPECT_EQ(yaml_scalar_value(document["int3"]).magnitude, 31u);
    // The tag text keeps its leading "!" as written.
    EXPECT_EQ(yaml_tag_text(document["tagged"]), "!custom");
}

TEST(YamlValues, EmittingKeepsEveryKind) {
    // The quoted '443' and 'true' must stay quoted through the emitter, or they would read back as
    // an integer and a boolean.
    YAML::Node raw = YAML::Load("name: '443'\nflag: 'true'\nport: 443\nnone: ~\ntagged: !custom v\nlist: ['1', 2]\n");
    YAML::Emitter out;
    emit_yaml_value(out, raw);
    YAML::Node back = YAML::Load(out.c_str());
    // The values are compared after a real emit and reload, not on the node that was written.
    EXPECT_TRUE(yaml_values_equal(raw, back)) << out.c_str();
    EXPECT_EQ(yaml_value_kind(back["name"]), YamlValueKind::Text);
    EXPECT_EQ(yaml_value_kind(back["port"]), YamlValueKind::Integer);
    EXPECT_EQ(yaml_tag_text(back["tagged"]), "!custom");
}

}  // namespace
}  // namespace pellora
