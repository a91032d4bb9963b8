/*
 * Checks FlatValue, the flat form node entries are kept in, against the yaml-cpp nodes it is built
 * from. Converting to flat form and back must give the same emitter text and equal values. Flat
 * equality must agree with yaml_values_equal on every pair of samples. Null and moved-from values
 * read as empty mappings. Samples come from a generated subscription document plus hand-written
 * entries covering number forms, tags, nesting, non-text keys and Unicode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/flat_yaml.h"
#include "support/subscription_documents.h"

namespace pellora {
namespace {

// Compares nodes by the exact text the emitter writes, so differences in order, quoting or tags
// show up.
std::string emitted(const YAML::Node& node) {
    YAML::Emitter out;
    emit_yaml_value(out, node);
    return out.c_str();
}

// Entries in every shape the program meets: the generated provider documents and the awkward values.
std::vector<YAML::Node> sample_entries() {
    std::vector<YAML::Node> entries;
    // Takes each entry of the generated document's proxies list as a separate sample.
    for (const YAML::Node& entry : YAML::Load(testing::world_subscription(60))["proxies"]) entries.push_back(entry);
    for (const char* text : {
             "{}",
             "{name: a, port: 443, hex: 0x1F, octal: 0o17, big: 18446744073709551615, neg: -7, float: 2.5}",
             "{e: 1e3, inf: .inf, ninf: -.Inf, nan: .nan, zero: -0, plus: +5, lead: 0123, ver: 1.2.3}",
             "{t: true, f: False, n: ~, empty: , quoted: '443', qbool: \"true\", qnull: 'null'}",
             "{tagged: !custom value, str: !!str 12, int: !!int '5', verbatim: !<str> 65086520307764900}",
             "{tagged-list: !custom [a, 1], tagged-map: !custom {k: v}, long: !<tag:example.com,2000:x> y}",
             "{lists: [[1, [2, []]], [], [{}], [{a: 1, b: [x]}]], maps: {a: {b: {}}, c: [], d: ~}}",
             "{? [a, b] : v, 1: one, true: yes, 2.5: f, ~: null-key}",
             "{text: \"a\\nb\\u0085c\\u2028d\", 日本: \"香港 01\", \"quoted key\": 1}",
         })
        entries.push_back(YAML::Load(text));
    return entries;
}

TEST(FlatYaml, KeepsWhatTheEmitterWritesAndReadsTheSameValues) {
    for (const YAML::Node& entry : sample_entries()) {
        const FlatValue flat = flat_value_of(entry);
        const YAML::Node back = yaml_node_of(flat.root());
        // Each entry gets three checks: the same emitted text after the round trip, yaml-level
        // equality, and flat equality after flattening the result again.
        EXPECT_EQ(emitted(back), emitted(entry)) << emitted(entry);
        EXPECT_TRUE(yaml_values_equal(back, entry)) << emitted(entry);
        EXPECT_TRUE(flat_values_equal(flat.root(), flat_value_of(back).root())) << emitted(entry);
        // Size counts top-level items, so a flat mapping has as many entries as the node it came
        // from.
        EXPECT_EQ(flat.size(), entry.size());
        // The name lookup is false when the key is absent, so only entries with a name compare its
        // text.
        if (entry["name"]) {
            EXPECT_EQ(flat["name"].text(), entry["name"].Scalar());
        }
    }
}

TEST(FlatYaml, EqualityAgreesWithTheYamlCppValues) {
    std::vector<YAML::Node> values = sample_entries();
    // Each extra value is a near miss of a sample: hex and octal written out, keys reordered, a
    // quoted or fractional port, floats spelled differently, another tag or none, nested keys
    // reordered, or one changed leaf.
    for (const char* text : {
             "{name: a, port: 443, hex: 31, octal: 15, big: 18446744073709551615, neg: -7, float: 2.50}",
             "{port: 443, name: a, hex: 0x1F, octal: 0o17, big: 18446744073709551615, neg: -7, float: 2.5}",
             "{name: a, port: '443', hex: 0x1F, octal: 0o17, big: 18446744073709551615, neg: -7, float: 2.5}",
             "{name: a, port: 443.0, hex: 0x1F, octal: 0o17, big: 18446744073709551615, neg: -7, float: 2.5}",
             "{e: 1000.0, inf: .inf, ninf: -.inf, nan: .NaN, zero: 0, plus: 5, lead: 0123, ver: 1.2.3}",
             "{tagged: !other value, str: !!str 12, int: !!int '5', verbatim: !<str> 65086520307764900}",
             "{tagged: value, str: !!str 12, int: !!int '5', verbatim: !<str> 65086520307764900}",
             "{lists: [[1, [2, []]], [], [{}], [{b: [x], a: 1}]], maps: {a: {b: {}}, c: [], d: ~}}",
             "{lists: [[1, [2, []]], [], [{}], [{a: 1, b: [y]}]], maps: {a: {b: {}}, c: [], d: ~}}",
         })
        values.push_back(YAML::Load(text));
    std::vector<FlatValue> flats;
    flats.reserve(values.size());
    for (const YAML::Node& value : values) flats.push_back(flat_value_of(value));
    // Every ordered pair is compared, including each value with itself, so flat equality must
    // match the YAML answer in both directions and on identical inputs.
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t j = 0; j < values.size(); ++j) {
            EXPECT_EQ(flat_values_equal(flats[i].root(), flats[j].root()), yaml_values_equal(values[i], values[j]))
                << emitted(values[i]) << "\n  vs\n" << emitted(values[j]);
        }
    }
}

TEST(FlatYaml, NullNodesGiveAnEmptyMapping) {
    EXPECT_TRUE(flat_value_of(YAML::Node()).is_mapping());
    EXPECT_EQ(flat_value_of(YAML::Load("~")).size(), 0u);
    EXPECT_TRUE(FlatValue().is_mapping());
    // A node's entry that was moved on reads as the empty mapping it started as, not past its items.
    FlatValue moved = flat_value_of(YAML::Load("{a: 1}"));
    const FlatValue taken = std::move(moved);
    // The moved-from value is what this checks.
    EXPECT_TRUE(moved.is_mapping());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.size(), 0u);
    // A missing key on the emptied value reads as false; the items now belong to taken.
    EXPECT_FALSE(moved["a"]);
    EXPECT_EQ(taken["a"].text(), "1");
}

}  // namespace
}  // namespace pellora
