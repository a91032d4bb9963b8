/*
 * Checks the YAML helpers that proxy nodes rest on. yaml_value_kind must resolve scalars as a YAML
 * reader would, and ProxyNode's raw mapping must be deep-copied on copy and assignment. Emitting
 * and reloading must keep every kind, and nodes_equal must ignore mapping key order while still
 * telling kinds, list order, tags and names apart. The helpers node and read_back feed the last
 * test, which round-trips nodes through the config writer and parser.
 */
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/app_config_json.h"

namespace pellora {
namespace {

// Quoting or !!str makes text even of a number or boolean, a plain 0123 or 1.2.3 stays text, and
// !custom is reported as Tagged whatever its content.
TEST(YamlValueKinds, ScalarsResolveAsAYamlReaderWould) {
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
    // For -3 the test expects magnitude to hold -3 converted to uint64_t (2^64 - 3), with the sign
    // kept in the negative flag; 0x1F below reads as hexadecimal, 1*16 + 15 = 31.
    EXPECT_EQ(yaml_scalar_value(document["int2"]).magnitude, static_cast<std::uint64_t>(-3));
    EXPECT_TRUE(yaml_scalar_value(document["int2"]).negative);
    EXPECT_EQ(yaml_scalar_value(document["int3"]).magnitude, 31u);
    EXPECT_EQ(yaml_tag_text(document["tagged"]), "!custom");
}

TEST(YamlMapping, CopiesAndAssignmentsNeverShareTheTree) {
    ProxyNode original{"n", "ss", "s", 1, YAML::Load("a: 1\nnested: {b: 2}")};
    // Changing both a top-level and a nested key of the copy must leave the original's "1" and
    // "2", so the copy is deep at every level.
    ProxyNode copy = original;
    copy.raw["a"] = "changed";
    copy.raw["nested"]["b"] = "changed";
    EXPECT_EQ(original.raw["a"].Scalar(), "1");
    EXPECT_EQ(original.raw["nested"]["b"].Scalar(), "2");

    ProxyNode third{"t", "ss", "s", 1, YAML::Load("c: 3")};
    ProxyNode alias = third;
    third = original;  // yaml-cpp's own assignment would rewrite `alias` too
    EXPECT_EQ(alias.raw["c"].Scalar(), "3");
    EXPECT_EQ(third.raw["a"].Scalar(), "1");

    // A moved-to node keeps the changed values, and both default and null-node constructions must
    // yield an empty map.
    ProxyNode moved = std::move(copy);
    EXPECT_EQ(moved.raw["a"].Scalar(), "changed");
    EXPECT_TRUE(YamlMapping().IsMap());
    EXPECT_TRUE(YamlMapping(YAML::Node()).IsMap());
}

// '443' and 'true' must come back quoted, or they would reload as Integer and Boolean and
// yaml_values_equal would fail; the emitted text is printed on failure.
TEST(YamlMapping, EmittingKeepsEveryKind) {
    YAML::Node raw = YAML::Load("name: '443'\nflag: 'true'\nport: 443\nnone: ~\ntagged: !custom v\nlist: ['1', 2]\n");
    YAML::Emitter out;
    emit_yaml_value(out, raw);
    YAML::Node back = YAML::Load(out.c_str());
    EXPECT_TRUE(yaml_values_equal(raw, back)) << out.c_str();
    EXPECT_EQ(yaml_value_kind(back["name"]), YamlValueKind::Text);
    EXPECT_EQ(yaml_value_kind(back["port"]), YamlValueKind::Integer);
    EXPECT_EQ(yaml_tag_text(back["tagged"]), "!custom");
}

// Every field but the name and the raw YAML is fixed, so each case differs only where it means to.
ProxyNode node(const char* raw, const char* name = "n") { return ProxyNode{name, "ss", "s", 443, YAML::Load(raw)}; }

// Returns the nodes as a stored config would load them: written by the pretty writer, then parsed
// back.
AppConfig read_back(const std::vector<ProxyNode>& nodes) {
    AppConfig config;
    config.nodes = nodes;
    auto text = write_app_config_pretty(config);
    EXPECT_TRUE(text.ok());
    auto back = parse_app_config(text.value());
    EXPECT_TRUE(back.ok());
    return back.value();
}

TEST(NodesEqual, ComparesNodesAndTheirRawValues) {
    struct Case {
        const char* name;
        std::vector<ProxyNode> left, right;
        bool equal;
    };
    // Mapping order never matters, even nested, but list order does; 1 against 1.0 and '1' against
    // 1 differ by kind, quoted and plain x are both text, and .nan equals .NaN.
    const Case cases[] = {
        {"same", {node("a: 1\nb: [x]")}, {node("a: 1\nb: [x]")}, true},
        {"raw_order_differs", {node("a: 1\nb: 2")}, {node("b: 2\na: 1")}, true},
        {"nested_order_differs", {node("o: {a: 1, b: 2}")}, {node("o: {b: 2, a: 1}")}, true},
        {"list_order_differs", {node("l: [1, 2]")}, {node("l: [2, 1]")}, false},
        {"different_length", {node("a: 1")}, {node("a: 1"), node("a: 1")}, false},
        {"integer_against_float", {node("a: 1")}, {node("a: 1.0")}, false},
        {"text_against_integer", {node("a: '1'")}, {node("a: 1")}, false},
        {"quoted_and_plain_text", {node("a: 'x'")}, {node("a: x")}, true},
        {"nan_equals_nan", {node("a: .nan")}, {node("a: .NaN")}, true},
        {"negative_against_positive", {node("a: -1")}, {node("a: 1")}, false},
        {"tags_compare_without_bang", {node("a: !t 1")}, {node("a: !t 1")}, true},
        {"different_tags", {node("a: !t 1")}, {node("a: !u 1")}, false},
        {"name_differs", {node("a: 1", "x")}, {node("a: 1", "y")}, false},
        {"extra_raw_key", {node("a: 1")}, {node("a: 1\nb: 2")}, false},
        {"both_empty", {}, {}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(nodes_equal(c.left, c.right), c.equal) << c.name;
}

// A node of integer, boolean, quoted text and float values survives the write and parse; an
// integer key or a tag does not come back equal.
TEST(NodesEqual, ASubscriptionNodeEqualsItsStoredCopyUnlessItHoldsIntegerKeysOrTags) {
    std::vector<ProxyNode> plain = {node("name: HK\ntype: ss\nport: 443\nudp: true\ncipher: 'aes'\nratio: 1.5")};
    EXPECT_TRUE(nodes_equal(plain, read_back(plain).nodes));
    std::vector<ProxyNode> integer_key = {node("1: a")};
    EXPECT_FALSE(nodes_equal(integer_key, read_back(integer_key).nodes));
    std::vector<ProxyNode> tagged = {node("a: !t v")};
    EXPECT_FALSE(nodes_equal(tagged, read_back(tagged).nodes));
}

}  // namespace
}  // namespace pellora
