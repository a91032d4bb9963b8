/*
 * Checks the mihomo configuration that build_mihomo_config and mihomo_yaml_text write from proxy
 * nodes. The written text must match the golden files byte for byte. Read back with yaml-cpp, it
 * must have a fixed list of top-level keys and carry each node's entry unchanged. Its "proxies"
 * section must read exactly as yaml-cpp's own emitter writes it. Line-break characters a YAML 1.1
 * reader honours must be escaped, and yaml_text_needs_quotes must pick the texts that would
 * otherwise read as another kind.
 */
#include <gtest/gtest.h>

#include <vector>
#include <yaml-cpp/yaml.h>

#include "codec/yaml_values.h"
#include "mihomo/route.h"
#include "mihomo/yaml.h"
#include "mihomo_test_support.h"
#include "mihomo/subscriptions.h"
#include "support/subscription_documents.h"

namespace pellora {
namespace {

using testing::node_from_yaml;

// Passed to every build and expected back unchanged, both as plan->secret and as the document's
// "secret", which must read back as text.
const std::string SECRET = "1234567890-1234567890123456789";

// Three entries of different types, with a non-ASCII name, a name holding a slash, a quoted "on"
// that a YAML 1.1 reader would otherwise take for a boolean, a null sni and a float weight.
std::vector<ProxyNode> typical_nodes() {
    return {
        node_from_yaml(R"({name: "香港 01", type: ss, server: hk.example.net, port: 8388, cipher: aes-256-gcm,
                          password: "123456", udp: true})"),
        node_from_yaml(R"(
name: US West/2
type: vmess
server: 203.0.113.7
port: 443
uuid: 0b3c2f5e-9a4d-4c1e-8f7a-2d6b1e0c9a33
alterId: 0
cipher: auto
tls: true
skip-cert-verify: false
network: ws
ws-opts: {path: /ray, headers: {Host: cdn.example.net}}
)"),
        node_from_yaml(R"(
name: trojan-jp
type: trojan
server: jp.example.net
port: 443
password: "on"
sni: ~
alpn: [h2, http/1.1]
weight: 1.5
)"),
    };
}

// Names that, written unquoted, would add a top-level key, form a mapping, read as a boolean or a
// number, or start a comment, flow list, anchor or alias.
std::vector<ProxyNode> awkward_nodes() {
    std::vector<ProxyNode> nodes = {
        node_from_yaml(R"({name: "a\nallow-lan: true", type: ss, server: a.example.net, port: 1})"),
        node_from_yaml(R"({name: "x: y", type: ss, server: b.example.net, port: 2})"),
        node_from_yaml(R"({name: "true", type: ss, server: c.example.net, port: 3})"),
        node_from_yaml(R"({name: "007", type: ss, server: d.example.net, port: 4})"),
        node_from_yaml(R"({name: "#1 - [fast] & *cheap*", type: ss, server: e.example.net, port: 5})"),
    };
    // Built in code rather than from YAML, so it carries a name but an unset raw entry; the
    // parsed-back test still expects one element in "proxies" for it.
    ProxyNode empty;
    empty.name = "empty entry";
    nodes.push_back(empty);
    return nodes;
}

// For goldens the label is also the file's name without ".yaml".
struct GoldenCase {
    // Becomes the test's name through label_of, so it must hold only letters, digits and
    // underscores.
    const char* label;
    std::vector<ProxyNode> nodes;
    // The default of the "Manual" group; each case picks the name of one of its nodes.
    std::string chosen;
};

// Makes gtest print just the label instead of the node vectors' bytes.
void PrintTo(const GoldenCase& input, std::ostream* out) { *out << input.label; }

std::string label_of(const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.label; }

class MihomoYamlGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(MihomoYamlGolden, MatchesTheGoldenFile) {
    const GoldenCase& golden = GetParam();
    // Ports 7890 and 9090 must appear both in the text and in the plan's fields checked below.
    auto plan = build_mihomo_config(golden.nodes, golden.chosen, 7890, 9090, SECRET);
    ASSERT_TRUE(plan.ok()) << plan.error();
    const std::string file = std::string(PELLORA_SOURCE_DIR) + "/tests/mihomo/golden/" + golden.label + ".yaml";
    std::string expected = testing::read_text_file(file);
    // An empty read stops the test here, so a missing golden file is reported by its path rather
    // than as a long text difference.
    ASSERT_FALSE(expected.empty()) << file;
    EXPECT_EQ(plan->config, expected);
    EXPECT_EQ(plan->node, golden.chosen);
    EXPECT_EQ(plan->secret, SECRET);
    EXPECT_EQ(plan->proxy_port, 7890);
    EXPECT_EQ(plan->controller_port, 9090);
}

// The awkward case makes the newline-holding name the default, so the group's "default" line must
// be escaped as well as the entry.
INSTANTIATE_TEST_SUITE_P(Files, MihomoYamlGolden,
                         ::testing::Values(GoldenCase{"typical", typical_nodes(), "US West/2"},
                                           GoldenCase{"awkward_names", awkward_nodes(), "a\nallow-lan: true"}),
                         label_of);

class MihomoYamlParsedBack : public ::testing::TestWithParam<GoldenCase> {};

// Whatever the names and entries hold, the document reads back with exactly the fixed keys and the given values.
TEST_P(MihomoYamlParsedBack, KeepsEveryKeyAndValue) {
    const GoldenCase& input = GetParam();
    auto plan = build_mihomo_config(input.nodes, input.chosen, 7890, 9090, SECRET);
    ASSERT_TRUE(plan.ok()) << plan.error();
    // yaml-cpp keeps mapping order when iterating, so the key list below also checks the order of
    // the sections.
    YAML::Node document = YAML::Load(plan->config);

    std::vector<std::string> keys;
    for (const auto& entry : document) keys.push_back(entry.first.Scalar());
    EXPECT_EQ(keys, (std::vector<std::string>{"mixed-port", "allow-lan", "bind-address", "mode", "log-level",
                                              "external-controller", "secret", "dns", "proxies", "proxy-groups",
                                              "rules"}));
    EXPECT_EQ(yaml_value_kind(document["mixed-port"]), YamlValueKind::Integer);
    EXPECT_EQ(document["mixed-port"].as<int>(), 7890);
    EXPECT_EQ(yaml_value_kind(document["allow-lan"]), YamlValueKind::Boolean);
    EXPECT_FALSE(document["allow-lan"].as<bool>());
    EXPECT_EQ(document["bind-address"].as<std::string>(), "127.0.0.1");
    EXPECT_EQ(document["external-controller"].as<std::string>(), "127.0.0.1:9090");
    EXPECT_EQ(yaml_value_kind(document["secret"]), YamlValueKind::Text);
    EXPECT_EQ(document["secret"].as<std::string>(), SECRET);
    // Only the count of nameservers is pinned here; their values are left to the golden files.
    EXPECT_EQ(document["dns"]["nameserver"].size(), 2u);

    ASSERT_EQ(document["proxies"].size(), input.nodes.size());
    for (std::size_t i = 0; i < input.nodes.size(); ++i)
        EXPECT_TRUE(yaml_values_equal(document["proxies"][i], yaml_node_of(input.nodes[i].raw))) << "entry " << i;

    ASSERT_EQ(document["proxy-groups"].size(), 1u);
    const YAML::Node group = document["proxy-groups"][0];
    EXPECT_EQ(group["name"].as<std::string>(), "Manual");
    EXPECT_EQ(group["type"].as<std::string>(), "select");
    std::vector<std::string> names;
    for (const auto& name : group["proxies"]) {
        EXPECT_EQ(yaml_value_kind(name), YamlValueKind::Text);
        names.push_back(name.Scalar());
    }
    EXPECT_EQ(names, collect_node_names(input.nodes));
    // "use" must be present as an empty sequence, not missing or null.
    EXPECT_TRUE(group["use"].IsSequence() && group["use"].size() == 0);
    EXPECT_FALSE(group["disable-udp"].as<bool>());
    EXPECT_EQ(yaml_value_kind(group["default"]), YamlValueKind::Text);
    EXPECT_EQ(group["default"].Scalar(), input.chosen);

    const YAML::Node rules = document["rules"];
    // Twenty rules: the first, the GEOIP one at index 18 and the final MATCH, which sends all
    // other traffic to "Manual".
    ASSERT_EQ(rules.size(), 20u);
    EXPECT_EQ(rules[0].as<std::string>(), "DOMAIN-SUFFIX,chatgpt.com,Manual");
    EXPECT_EQ(rules[18].as<std::string>(), "GEOIP,CN,DIRECT");
    EXPECT_EQ(rules[19].as<std::string>(), "MATCH,Manual");
}

// Each default name here would read as a number, boolean, mapping or non-ASCII text if written
// bare; BareEntry has only a name and a type.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MihomoYamlParsedBack,
    ::testing::Values(GoldenCase{"NonAsciiDefault", typical_nodes(), "香港 01"},
                      GoldenCase{"ColonDefault", awkward_nodes(), "x: y"},
                      GoldenCase{"BooleanLookingDefault", awkward_nodes(), "true"},
                      GoldenCase{"NumberLookingDefault", awkward_nodes(), "007"},
                      GoldenCase{"BareEntry", {node_from_yaml("{name: only, type: ss}")}, "only"}),
    label_of);

// The emitter's own text for a "proxies" section: what the section must read exactly as.
std::string emitted_proxies(const std::vector<ProxyNode>& nodes) {
    // Block style at the top, as the configuration writes it, so only the entries' own emission
    // decides any difference.
    YAML::Emitter out;
    out << YAML::Block << YAML::BeginMap << YAML::Key << "proxies" << YAML::Value << YAML::BeginSeq;
    for (const ProxyNode& node : nodes) emit_yaml_value(out, yaml_node_of(node.raw));
    out << YAML::EndSeq << YAML::EndMap;
    return out.c_str();
}

std::string written_proxies(const std::vector<ProxyNode>& nodes) {
    // "none" keeps front() from being called on an empty list, and ports 1 and 2 matter only
    // because the section is cut out.
    auto text = mihomo_yaml_text(nodes, nodes.empty() ? "none" : nodes.front().name, 1, 2, SECRET);
    EXPECT_TRUE(text.ok()) << text.error();
    const std::string& written = text.value();
    // Starts at "proxies" and stops before the newline that precedes "proxy-groups". If
    // "\nproxies:" were absent, npos + 1 wraps to 0 and the whole text is compared, so the
    // mismatch still shows.
    const std::size_t start = written.find("\nproxies:") + 1;
    return written.substr(start, written.find("\nproxy-groups:") - start);
}

TEST(MihomoYamlEntries, AreWrittenAsTheEmitterWritesThem) {
    std::vector<ProxyNode> nodes = typical_nodes();
    // Values that push the emitter's choice of style: leading indicator characters, C1 and BOM
    // characters, tabs and newlines, a 700-character text, a 600-character key, nested empty
    // collections and a custom tag.
    nodes.push_back(node_from_yaml(R"(
name: "odd: texts # here"
plain: hello world
leading-dash: -x
trailing-space: "a "
quote: 'say "hi" \ back'
tab: "a\tb"
lines: "one\ntwo"
digits-then-han: "1日本"
han-key-日本: "true"
spaced: "日本 香港  x"
hash: "日本 #x"
sep: "🇭🇰 香港 1 | IPLC"
pipe-first: "| x"
nel: "x\u0085y"
c1: "x\u0080y"
bom-inside: "x\uFEFFy"
end-blank: "日本 "
emoji-first: "🚀 节点选择"
at: "@home"
star: "*star"
percent: "%x"
bang: "!x"
colon-end: "x:"
long-text: ")" + std::string(700, 'a') + R"("
)" + std::string(600, 'k') + R"(: long key
dashes: [-, --, "- a"]
empty-map: {}
empty-list: []
lists: [[1, [2, []]], [], [{}], [{a: 1, b: [x]}]]
maps: {a: {b: {}}, c: [], d: ~}
unicode: "日本 ✓"
bom: "\uFEFF"
control: "\x01"
latin: "\u00A0nbsp"
bools: [true, false, True]
numbers: [0x1F, 0o17, 1e3, .inf, -.inf, .nan, -0, +5]
tagged: !custom value
)"));
    // Tags on a collection and an explicit !!str on a number-looking scalar.
    nodes.push_back(node_from_yaml("{name: tagged-list, list: !custom [a], map: {k: !!str 12}}"));
    // A key that is itself a sequence, not a scalar.
    nodes.push_back(node_from_yaml("{name: complex-key, ? [a, b] : v}"));
    // The parsed world subscription adds many real-looking entries to the per-entry and whole-list
    // comparisons.
    auto world = parse_subscription(testing::world_subscription(400));
    ASSERT_TRUE(world.ok()) << world.error();
    nodes.insert(nodes.end(), world.value().begin(), world.value().end());
    // One entry at a time first, so a failure names its index; then the whole list and an empty
    // list.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(written_proxies({nodes[i]}), emitted_proxies({nodes[i]})) << "entry " << i;
    EXPECT_EQ(written_proxies(nodes), emitted_proxies(nodes));
    EXPECT_EQ(written_proxies({}), emitted_proxies({}));
}

// Values of every kind inside a node's entry read back as the same kind and value.
TEST(MihomoYamlEntries, KeepTheKindOfEveryValue) {
    // Each line pairs a value with a near twin of another kind, for example 42 and "42", true and
    // "true", ~ and "null".
    ProxyNode node = node_from_yaml(R"(
name: kinds
plain-int: 42
negative: -7
hex: 0x1F
octal: 0o17
big: 18446744073709551615
float: 2.5
exponent: 1e3
infinity: .inf
not-a-number: .nan
yes-bool: true
no-bool: False
null-value: ~
empty-value:
quoted-int: "42"
quoted-bool: "true"
quoted-null: "null"
quoted-float: "1.5"
quoted-date: "2024-01-01"
single-quoted: 'yes'
text-with-colon: "host: evil"
multi-line: "line one\nline two"
unicode: "日本 ✓"
list: [1, "1", a, {k: v}]
nested: {deeper: {deepest: [true, "false"]}}
"quoted key": 1
"123": numeric-looking key
tagged: !custom value
)");
    auto text = mihomo_yaml_text({node}, "kinds", 1, 2, SECRET);
    ASSERT_TRUE(text.ok()) << text.error();
    YAML::Node written = YAML::Load(text.value())["proxies"][0];
    EXPECT_TRUE(yaml_values_equal(written, yaml_node_of(node.raw))) << YAML::Dump(written);
    std::vector<std::string> keys;
    for (const auto& entry : written) keys.push_back(entry.first.Scalar());
    std::vector<std::string> original_keys;
    // Keys must come back in the order the node gave them, not only with equal values.
    for (const auto& entry : yaml_node_of(node.raw)) original_keys.push_back(entry.first.Scalar());
    EXPECT_EQ(keys, original_keys);
}

// A YAML 1.1 reader, as the core's is, takes NEL, LS and PS for line breaks: raw in the file, a text holding one
// would start a line of its own, such as a top-level key of the subscription's choosing.
TEST(MihomoYamlQuoting, EscapesTheCharactersAYaml11ReaderTakesForLineBreaks) {
    // The UTF-8 bytes of the three characters the names give.
    const std::string LS = "\xE2\x80\xA8";
    const std::string PS = "\xE2\x80\xA9";
    const std::string NEL = "\xC2\x85";
    // Each break is placed at the start, middle or end of a text, or joined with non-ASCII, a
    // colon or a number-looking text.
    const std::string texts[] = {
        LS + "external-ui: /tmp",
        "x" + LS + "external-ui: /tmp",
        "日本 01" + LS,
        PS + "allow-lan: true",
        "香港" + PS + "external-controller: 0.0.0.0:9090 # 🚀",
        "x: y" + PS,
        "a" + NEL + "allow-lan: true",
        LS + PS + NEL,
        "007" + LS,
    };
    for (const std::string& text : texts) {
        YAML::Node entry;
        // The same text goes into the name, a nested mapping value, a list item and a key, so
        // every place a scalar can sit is covered.
        entry["name"] = yaml_text(text);
        entry["type"] = yaml_text("ss");
        entry["ws-opts"]["headers"]["Host"] = yaml_text(text);
        entry["alpn"].push_back(yaml_text(text));
        entry[text] = yaml_text("key");
        ProxyNode node;
        node.name = text;
        node.raw = flat_value_of(entry);
        ProxyNode other = node_from_yaml("{name: plain, type: ss}");
        // The plain node comes first, so the tested node sits at index 1 in both "proxies" and the
        // group's list.
        std::vector<ProxyNode> nodes = {other, node};

        auto plan = build_mihomo_config(nodes, text, 7890, 9090, SECRET);
        ASSERT_TRUE(plan.ok()) << plan.error();
        const std::string& config = plan->config;
        // None of the three may appear raw anywhere in the file; each must be written as an
        // escape.
        for (const std::string& raw : {LS, PS, NEL})
            EXPECT_EQ(config.find(raw), std::string::npos) << config;

        YAML::Node document = YAML::Load(config);
        std::vector<std::string> keys;
        for (const auto& key_value : document) keys.push_back(key_value.first.Scalar());
        // An unchanged key list shows that no text opened a top-level key of its own.
        EXPECT_EQ(keys, (std::vector<std::string>{"mixed-port", "allow-lan", "bind-address", "mode", "log-level",
                                                  "external-controller", "secret", "dns", "proxies", "proxy-groups",
                                                  "rules"}));
        const YAML::Node written = document["proxies"][1];
        EXPECT_TRUE(yaml_values_equal(written, yaml_node_of(node.raw))) << config;
        EXPECT_EQ(written["name"].Scalar(), text);
        EXPECT_EQ(written["ws-opts"]["headers"]["Host"].Scalar(), text);
        EXPECT_EQ(written["alpn"][0].Scalar(), text);
        EXPECT_EQ(written[text].Scalar(), "key");
        const YAML::Node group = document["proxy-groups"][0];
        EXPECT_EQ(group["proxies"][1].Scalar(), text);
        EXPECT_EQ(group["default"].Scalar(), text);
    }
}

// quoted is true where a bare text would read back as null, a boolean, a merge key, a number, a
// date or a time; the false cases only begin like such words.
TEST(MihomoYamlQuoting, QuotesTextsThatWouldReadAsSomethingElse) {
    struct Case {
        const char* text;
        bool quoted;
    };
    const Case cases[] = {
        {"", true},       {"null", true},     {"Null", true},    {"~", true},        {"true", true},
        {"FALSE", true},  {"yes", true},      {"No", true},      {"on", true},       {"OFF", true},
        {"y", true},      {"n", true},        {"<<", true},      {"=", true},        {"0", true},
        {"42", true},     {"-7", true},       {"+3", true},      {"0x1F", true},     {"0o17", true},
        {"1.5", true},    {".5", true},       {"1e3", true},     {".inf", true},     {"-.inf", true},
        {".NaN", true},   {"2024-01-01", true}, {"1:30", true},  {"127.0.0.1", true}, {"7890", true},
        {"rule", false},  {"Manual", false},  {"香港 01", false}, {"HK 01/A", false}, {"yes please", false},
        {"-dash", false}, {"select", false},  {"nullable", false}, {"trueish", false},
    };
    // The text is printed in quotes so an empty case is visible in a failure.
    for (const Case& c : cases) EXPECT_EQ(yaml_text_needs_quotes(c.text), c.quoted) << '"' << c.text << '"';
}

}  // namespace
}  // namespace pellora
