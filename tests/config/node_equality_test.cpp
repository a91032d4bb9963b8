/*
 * Tests nodes_equal, which compares two lists of ProxyNode by their name, fixed fields and a raw
 * value that flat_value_of builds from parsed YAML. A table of cases fixes which YAML differences
 * count: map key order, nesting order and quoting do not, while list order, integer versus float,
 * text versus number, sign, tags, extra keys and length do. A second test sends nodes through
 * write_app_config_pretty and parse_app_config and checks which ones come back equal.
 */
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/app_config_json.h"

namespace pellora {
namespace {

// Only the name and the raw YAML vary, and type, the "s" field and port 443 stay fixed, so any
// inequality comes from those two.
ProxyNode node(const char* raw, const char* name = "n") { return ProxyNode{name, "ss", "s", 443, flat_value_of(YAML::Load(raw))}; }

AppConfig read_back(const std::vector<ProxyNode>& nodes) {
    AppConfig config;
    config.nodes = nodes;
    auto text = write_app_config_pretty(config);
    // EXPECT_TRUE does not stop the test, so value() is still called after a failed write or
    // parse.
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
    // Each case's name is streamed into the failure message so a failing row can be told apart.
    for (const Case& c : cases) EXPECT_EQ(nodes_equal(c.left, c.right), c.equal) << c.name;
}

TEST(NodesEqual, ASubscriptionNodeEqualsItsStoredCopyUnlessItHoldsIntegerKeysOrTags) {
    std::vector<ProxyNode> plain = {node("name: HK\ntype: ss\nport: 443\nudp: true\ncipher: 'aes'\nratio: 1.5")};
    EXPECT_TRUE(nodes_equal(plain, read_back(plain).nodes));
    std::vector<ProxyNode> integer_key = {node("1: a")};
    // An integer map key does not come back equal after the round trip, and neither does the tag
    // in the next case, so both expect false.
    EXPECT_FALSE(nodes_equal(integer_key, read_back(integer_key).nodes));
    std::vector<ProxyNode> tagged = {node("a: !t v")};
    EXPECT_FALSE(nodes_equal(tagged, read_back(tagged).nodes));
}

}  // namespace
}  // namespace pellora
