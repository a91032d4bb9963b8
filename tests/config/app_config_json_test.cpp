/*
 * Checks reading and writing of the app's JSON settings file. Reading is strict: every required
 * key must be present, no key may repeat, types and ranges are exact, unknown keys are skipped
 * with their value, and only blanks may follow the document. Each case is also read in three-byte
 * pieces and with nodes only checked, and both reads must agree with the whole read. Writing must
 * reproduce a full document byte for byte, and the reply value and its text must carry the same
 * tokens without blanks. Each node's raw entry is written by kind, and keys JSON cannot hold fail
 * the write.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "config/app_config_json.h"

namespace pellora {
namespace {

// Every required key and nothing else; cases below edit it.
const std::string MINIMAL =
    R"({"firstRunCompleted":false,"nodes":[],"window":{"width":430,"height":800,"edge":"right",)"
    R"("edgeHidden":false,"pinned":false},"currentSite":"deepseek","aiOrder":[],"usageEvents":[],)"
    R"("opacity":0.86,"autostart":true})";

const std::string NODE = R"({"name":"n1","nodeType":"ss","server":"s.example","port":443})";

// Replaces the first occurrence of from in the document, MINIMAL by default. If from is absent, a
// test failure is recorded and the document comes back unchanged, so a mistyped case does not
// quietly test MINIMAL.
std::string edited(std::string_view from, std::string_view to, std::string document = MINIMAL) {
    auto at = document.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) document.replace(at, from.size(), to);
    return document;
}

// `nodes` holding one node whose members are `members`.
std::string with_node(std::string_view members) {
    // Builds on MINIMAL's empty nodes list: members "\"name\":\"n\"" give "nodes":[{"name":"n"}].
    return edited(R"("nodes":[])", R"("nodes":[{)" + std::string(members) + "}]");
}

// One reading case holds the document text, whether it must read, and a check of the result that
// runs only when it reads.
struct ReadCase {
    std::string name;
    std::string document;
    bool reads;
    std::function<void(const AppConfig&)> check = nullptr;
};

// Lets GoogleTest print a failing case by its name instead of its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadingDocuments : public ::testing::TestWithParam<ReadCase> {};

// Reads the document whole first; the two other reads are measured against this result.
TEST_P(ReadingDocuments, FollowTheReadingRules) {
    const ReadCase& c = GetParam();
    auto config = parse_app_config(c.document);
    ASSERT_EQ(config.ok(), c.reads) << c.document << "\n" << (config.ok() ? "" : config.error());
    if (config.ok() && c.check) c.check(config.value());

    // Read in small pieces (splitting tokens and characters), or with the nodes only checked, a document reads or
    // fails alike, with the same text; checked nodes are not kept.
    std::size_t at = 0;
    // The callback hands the parser three bytes at a time, so tokens, escapes and multi-byte UTF-8
    // characters are cut across pieces; once the document is used up it returns an empty view.
    auto pieces = parse_app_config_pieces([&]() -> Result<std::string_view> {
        const std::string_view piece = std::string_view(c.document).substr(at, 3);
        at += piece.size();
        return piece;
    });
    // With CheckedOnly, nodes are validated but not stored.
    auto checked = parse_app_config(c.document, StoredNodes::CheckedOnly);
    // The two other reads must succeed or fail as the whole read does and, when failing, give the
    // same message.
    for (const auto* other : {&pieces, &checked}) {
        ASSERT_EQ(other->ok(), c.reads) << c.document;
        if (!c.reads) {
            EXPECT_EQ(other->error(), config.error()) << c.document;
        }
    }
    // The piecewise read must give the same nodes. CheckedOnly must keep none, yet leave
    // current_node and the usage events as the whole read has them.
    if (c.reads) {
        EXPECT_EQ(pieces.value().nodes.size(), config.value().nodes.size());
        EXPECT_TRUE(nodes_equal(pieces.value().nodes, config.value().nodes));
        EXPECT_TRUE(checked.value().nodes.empty());
        EXPECT_EQ(checked.value().current_node, config.value().current_node);
        EXPECT_EQ(checked.value().usage_events.size(), config.value().usage_events.size());
    }
}

// These node members lack "port", so each case adds its own port value or a raw entry.
const std::string NODE_MEMBERS = R"("name":"n1","nodeType":"ss","server":"s.example")";

// The last argument turns each case name into the test name. The table shows the rules. Repeated
// keys fail even with equal values, except inside an unknown key's skipped value, and repeats
// inside raw fail at any depth. Null is accepted only for optional keys: darkMode may be absent
// but not null. Ports must be integers from 0 to 65535, so -0, 443.0 and 4.43e2 fail. Only space,
// tab, CR and LF may surround the document, and a 200-deep skipped value is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingDocuments,
    ::testing::Values(
        ReadCase{"minimal", MINIMAL, true,
                 [](const AppConfig& c) {
                     // Absent optional keys read as unset or false, and numbers keep their written
                     // values.
                     EXPECT_FALSE(c.dark_mode);
                     EXPECT_FALSE(c.subscription_url);
                     EXPECT_FALSE(c.mihomo_route);
                     EXPECT_TRUE(c.ai_order.empty());
                     EXPECT_EQ(c.window.width, 430.0);
                     EXPECT_EQ(c.opacity, 0.86);
                 }},
        ReadCase{"dark_mode_given", edited(R"("autostart":true)", R"("autostart":true,"darkMode":true)"), true,
                 [](const AppConfig& c) { EXPECT_TRUE(c.dark_mode); }},
        ReadCase{"missing_first_run", edited(R"("firstRunCompleted":false,)", ""), false},
        ReadCase{"missing_nodes", edited(R"("nodes":[],)", ""), false},
        ReadCase{"missing_window",
                 edited(R"("window":{"width":430,"height":800,"edge":"right","edgeHidden":false,"pinned":false},)", ""),
                 false},
        ReadCase{"missing_current_site", edited(R"("currentSite":"deepseek",)", ""), false},
        ReadCase{"missing_ai_order", edited(R"("aiOrder":[],)", ""), false},
        ReadCase{"missing_usage_events", edited(R"("usageEvents":[],)", ""), false},
        ReadCase{"missing_opacity", edited(R"("opacity":0.86,)", ""), false},
        ReadCase{"missing_autostart", edited(R"(,"autostart":true)", ""), false},
        ReadCase{"missing_window_width", edited(R"("width":430,)", ""), false},
        ReadCase{"missing_window_edge", edited(R"("edge":"right",)", ""), false},
        ReadCase{"missing_window_edge_hidden", edited(R"("edgeHidden":false,)", ""), false},
        ReadCase{"missing_window_pinned", edited(R"(,"pinned":false)", ""), false},
        ReadCase{"capital_opacity_is_unknown", edited(R"("opacity")", R"("Opacity")"), false},
        ReadCase{"unknown_key_with_nested_value",
                 edited(R"("autostart":true)", R"("autostart":true,"later":{"a":[1,{"b":[]}],"c":null})"), true},
        ReadCase{"unknown_key_inside_records", edited(R"("pinned":false)", R"("pinned":false,"extra":1)"), true},
        ReadCase{"repeated_key_equal_values", edited(R"("opacity":0.86)", R"("opacity":0.86,"opacity":0.86)"), false},
        ReadCase{"repeated_key_in_window", edited(R"("pinned":false)", R"("pinned":false,"pinned":false)"), false},
        ReadCase{"repeated_unknown_key", edited(R"("autostart":true)", R"("autostart":true,"x":1,"x":1)"), false},
        ReadCase{"repeated_key_inside_a_skipped_value",
                 edited(R"("autostart":true)", R"("autostart":true,"later":{"a":1,"a":2})"), true},
        ReadCase{"repeated_key_in_raw", with_node(NODE_MEMBERS + R"(,"port":1,"raw":{"name":"a","name":"a"})"), false},
        ReadCase{"repeated_key_deep_in_raw",
                 with_node(NODE_MEMBERS + R"(,"port":1,"raw":{"opts":[{"h":{"k":1,"k":2}}]})"), false},
        ReadCase{"nulls_for_optional_fields",
                 edited(R"("firstRunCompleted":false,)",
                        R"("firstRunCompleted":false,"subscriptionUrl":null,"proxyUpdatedAt":null,)"
                        R"("bootstrapUrl":null,"currentNode":null,"mihomoRoute":null,"shortcut":null,)",
                        edited(R"("width":430,)", R"("width":430,"x":null,"y":null,"monitorName":null,)")),
                 true,
                 [](const AppConfig& c) {
                     // Each optional key given as null reads as unset.
                     EXPECT_FALSE(c.subscription_url || c.proxy_updated_at || c.bootstrap_url || c.current_node ||
                                  c.mihomo_route || c.shortcut || c.window.x || c.window.y || c.window.monitor_name);
                 }},
        ReadCase{"null_window",
                 edited(R"("window":{"width":430,"height":800,"edge":"right","edgeHidden":false,"pinned":false})",
                        R"("window":null)"),
                 false},
        ReadCase{"null_nodes", edited(R"("nodes":[])", R"("nodes":null)"), false},
        ReadCase{"null_dark_mode", edited(R"("autostart":true)", R"("autostart":true,"darkMode":null)"), false},
        ReadCase{"null_raw", with_node(NODE_MEMBERS + R"(,"port":1,"raw":null)"), false},
        ReadCase{"raw_list", with_node(NODE_MEMBERS + R"(,"port":1,"raw":[])"), false},
        ReadCase{"absent_raw_is_empty", with_node(NODE_MEMBERS + R"(,"port":1)"), true,
                 [](const AppConfig& c) {
                     // A node without "raw" gets an empty mapping, not an error.
                     ASSERT_EQ(c.nodes.size(), 1u);
                     EXPECT_TRUE(c.nodes[0].raw.is_mapping());
                     EXPECT_EQ(c.nodes[0].raw.size(), 0u);
                 }},
        ReadCase{"integer_opacity", edited(R"("opacity":0.86)", R"("opacity":1)"), true,
                 [](const AppConfig& c) { EXPECT_EQ(c.opacity, 1.0); }},
        ReadCase{"exponent_opacity", edited(R"("opacity":0.86)", R"("opacity":8.6E-1)"), true,
                 [](const AppConfig& c) { EXPECT_EQ(c.opacity, 0.86); }},
        ReadCase{"negative_zero_number", edited(R"("width":430)", R"("width":-0)"), true,
                 [](const AppConfig& c) { EXPECT_TRUE(c.window.width == 0.0 && std::signbit(c.window.width)); }},
        ReadCase{"number_beyond_double", edited(R"("opacity":0.86)", R"("opacity":1e400)"), false},
        ReadCase{"tiny_number_reads_as_zero", edited(R"("opacity":0.86)", R"("opacity":1e-400)"), true},
        ReadCase{"text_opacity", edited(R"("opacity":0.86)", R"("opacity":"0.86")"), false},
        ReadCase{"number_for_boolean", edited(R"("autostart":true)", R"("autostart":1)"), false},
        ReadCase{"text_for_boolean", edited(R"("autostart":true)", R"("autostart":"true")"), false},
        ReadCase{"number_for_text", edited(R"("edge":"right")", R"("edge":1)"), false},
        ReadCase{"any_edge_text", edited(R"("edge":"right")", R"("edge":"top")"), true,
                 [](const AppConfig& c) { EXPECT_EQ(c.window.edge, "top"); }},
        ReadCase{"port_65535", with_node(NODE_MEMBERS + R"(,"port":65535)"), true,
                 [](const AppConfig& c) { EXPECT_EQ(c.nodes.at(0).port, 65535); }},
        ReadCase{"port_0", with_node(NODE_MEMBERS + R"(,"port":0)"), true},
        ReadCase{"port_65536", with_node(NODE_MEMBERS + R"(,"port":65536)"), false},
        ReadCase{"port_negative", with_node(NODE_MEMBERS + R"(,"port":-1)"), false},
        ReadCase{"port_negative_zero", with_node(NODE_MEMBERS + R"(,"port":-0)"), false},
        ReadCase{"port_with_fraction", with_node(NODE_MEMBERS + R"(,"port":443.0)"), false},
        ReadCase{"port_with_exponent", with_node(NODE_MEMBERS + R"(,"port":4.43e2)"), false},
        ReadCase{"port_as_text", with_node(NODE_MEMBERS + R"(,"port":"443")"), false},
        ReadCase{"route_port_65535",
                 edited(R"("autostart":true)",
                        R"("autostart":true,"mihomoRoute":{"proxyPort":65535,"controllerPort":1,"secret":"s"})"),
                 true, [](const AppConfig& c) { EXPECT_EQ(c.mihomo_route->proxy_port, 65535); }},
        ReadCase{"route_port_65536",
                 edited(R"("autostart":true)",
                        R"("autostart":true,"mihomoRoute":{"proxyPort":65536,"controllerPort":1,"secret":"s"})"),
                 false},
        ReadCase{"route_missing_secret",
                 edited(R"("autostart":true)", R"("autostart":true,"mihomoRoute":{"proxyPort":1,"controllerPort":1})"),
                 false},
        ReadCase{"node_missing_server", with_node(R"("name":"n","nodeType":"ss","port":1)"), false},
        ReadCase{"unknown_site_id", edited(R"("currentSite":"deepseek")", R"("currentSite":"Kimi")"), false},
        ReadCase{"number_site_id", edited(R"("currentSite":"deepseek")", R"("currentSite":1)"), false},
        ReadCase{"unknown_id_in_order", edited(R"("aiOrder":[])", R"("aiOrder":["kimi","gpt"])"), false},
        ReadCase{"repeated_ids_in_order", edited(R"("aiOrder":[])", R"("aiOrder":["kimi","kimi"])"), true,
                 [](const AppConfig& c) { EXPECT_EQ(c.ai_order.size(), 2u); }},
        ReadCase{"usage_event", edited(R"("usageEvents":[])", R"("usageEvents":[{"siteId":"grok","at":"x"}])"), true,
                 [](const AppConfig& c) {
                     // The site text is parsed into an id, while "at" is kept as written.
                     ASSERT_EQ(c.usage_events.size(), 1u);
                     EXPECT_EQ(c.usage_events[0].site_id, AiSiteId::Grok);
                     EXPECT_EQ(c.usage_events[0].at, "x");
                 }},
        ReadCase{"usage_event_bad_site", edited(R"("usageEvents":[])", R"("usageEvents":[{"siteId":"x","at":"x"}])"),
                 false},
        ReadCase{"blanks_after_document", MINIMAL + " \n\r\t\n", true},
        ReadCase{"blanks_before_document", " \n\t" + MINIMAL, true},
        ReadCase{"text_after_document", MINIMAL + "x", false}, ReadCase{"second_document_after", MINIMAL + "{}", false},
        ReadCase{"nul_after_document", MINIMAL + std::string(1, '\0'), false},
        ReadCase{"nul_then_text_after_document", MINIMAL + std::string(1, '\0') + "x", false},
        ReadCase{"form_feed_after_document", MINIMAL + "\f", false},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF" + MINIMAL, false}, ReadCase{"empty", "", false},
        ReadCase{"only_blanks", "  \n", false}, ReadCase{"array_document", "[" + MINIMAL + "]", false},
        ReadCase{"comment", edited("{", "{/* c */"), false}, ReadCase{"line_comment", MINIMAL + "// c", false},
        ReadCase{"trailing_comma", edited(R"("autostart":true})", R"("autostart":true,})"), false},
        ReadCase{"trailing_comma_in_array", edited(R"("aiOrder":[])", R"("aiOrder":["kimi",])"), false},
        ReadCase{"nan_literal", edited(R"("opacity":0.86)", R"("opacity":NaN)"), false},
        ReadCase{"infinity_literal", edited(R"("opacity":0.86)", R"("opacity":Infinity)"), false},
        ReadCase{"leading_zero", edited(R"("opacity":0.86)", R"("opacity":01)"), false},
        ReadCase{"single_quotes", edited(R"("edge":"right")", R"("edge":'right')"), false},
        ReadCase{"raw_control_character", edited(R"("edge":"right")", "\"edge\":\"ri\tght\""), false},
        ReadCase{"escaped_control_character", edited(R"("edge":"right")", R"("edge":"ri\tght\u0001")"), true,
                 [](const AppConfig& c) { EXPECT_EQ(c.window.edge, "ri\tght\x01"); }},
        ReadCase{"invalid_utf8", edited(R"("edge":"right")", "\"edge\":\"r\xC3\x28\""), false},
        ReadCase{"lone_surrogate_escape", edited(R"("edge":"right")", R"("edge":"\ud800")"), false},
        ReadCase{"surrogate_pair_escape", edited(R"("edge":"right")", R"("edge":"\ud83d\ude00")"), true,
                 [](const AppConfig& c) { EXPECT_EQ(c.window.edge, "\xF0\x9F\x98\x80"); }},
        ReadCase{"escaped_key", edited(R"("opacity")", R"("opa\u0063ity")"), true},
        ReadCase{"key_with_blank_is_unknown", edited(R"("opacity")", R"(" opacity")"), false},
        ReadCase{"deep_nesting_in_skipped_value",
                 edited(R"("autostart":true)",
                        R"("autostart":true,"later":)" + std::string(200, '[') + std::string(200, ']')),
                 false}),
    [](const ::testing::TestParamInfo<ReadCase>& row) { return row.param.name; });

// A document holding every key and every kind of value, in the exact text the program writes.
const std::string FULL_DOCUMENT = R"({
  "firstRunCompleted": true,
  "subscriptionUrl": "https://sub.example/list?token=a&b=1",
  "proxyUpdatedAt": "2024-05-01 10:00:00",
  "bootstrapUrl": null,
  "nodes": [
    {
      "name": "香港 01",
      "nodeType": "ss",
      "server": "hk.example.net",
      "port": 8388,
      "raw": {
        "port": 8388,
        "name": "香港 01",
        "server": "hk.example.net",
        "type": "ss",
        "udp": true,
        "ratio": 1.5,
        "whole": 2.0,
        "offset": -3,
        "huge": 18446744073709551615,
        "quoted": "443",
        "nothing": null,
        "plugin-opts": {
          "mode": "websocket",
          "headers": {},
          "path": "/a\"b\\c"
        },
        "alpn": [
          "h2",
          "http/1.1"
        ],
        "empty": []
      }
    },
    {
      "name": "n2",
      "nodeType": "vmess",
      "server": "2.example",
      "port": 443,
      "raw": {}
    }
  ],
  "currentNode": "香港 01",
  "mihomoRoute": {
    "proxyPort": 7897,
    "controllerPort": 9097,
    "secret": "812-1700000000123456789"
  },
  "window": {
    "width": 430.0,
    "height": 800.0,
    "x": -12.0,
    "y": 40.5,
    "monitorName": "DP-1\t\u0001\u001f",
    "edge": "left",
    "edgeHidden": true,
    "pinned": false
  },
  "currentSite": "kimi",
  "aiOrder": [
    "grok",
    "deepseek",
    "doubao",
    "qwen",
    "kimi",
    "chatgpt",
    "gemini"
  ],
  "usageEvents": [
    {
      "siteId": "chatgpt",
      "at": "2024-05-01T10:00:00.000Z"
    },
    {
      "siteId": "doubao",
      "at": "2024-05-02T11:30:00.000Z"
    }
  ],
  "shortcut": "Ctrl+Shift+K",
  "opacity": 0.86,
  "autostart": false,
  "darkMode": true
})";

// Parses FULL_DOCUMENT and writes it back indented, and the text must match exactly. Key order,
// two-space indentation, ".0" on integral floats, the escapes in monitorName and the unsigned
// 64-bit "huge" all survive.
TEST(WritingDocuments, AFullDocumentRoundTripsByteForByte) {
    auto config = parse_app_config(FULL_DOCUMENT);
    ASSERT_TRUE(config.ok()) << config.error();
    auto text = write_app_config_pretty(config.value());
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(), FULL_DOCUMENT);
}

// The indented text without its indentation and the blank after each colon.
std::string without_blanks(std::string_view indented) {
    // Builds the compact form of indented JSON by dropping spaces and newlines outside strings;
    // tabs and other blanks are kept.
    std::string compact;
    bool in_string = false;
    for (std::size_t i = 0; i < indented.size(); ++i) {
        char c = indented[i];
        if (in_string) {
            compact += c;
            // Inside a string, a backslash and the character after it are copied together, so an
            // escaped quote does not end the string: "a\"b" stays as written.
            if (c == '\\') compact += indented[++i];
            else if (c == '"') in_string = false;
            continue;
        }
        // The opening quote is still copied below; only the characters after it are handled in
        // string mode.
        if (c == '"') in_string = true;
        if (c == ' ' || c == '\n') continue;
        compact += c;
    }
    return compact;
}

// The settings commands reply with the configuration as a JSON value: the same tokens as the file.
TEST(WritingDocuments, TheReplyHoldsTheSameTokensWithoutBlanks) {
    auto config = parse_app_config(FULL_DOCUMENT);
    ASSERT_TRUE(config.ok());
    // The dump of the reply value must equal the compact file text, so both share key order and
    // number forms.
    const std::string reply = to_json(config.value()).dump();
    EXPECT_EQ(reply, without_blanks(FULL_DOCUMENT));
    // rfind at position 0 only matches at the start, so the reply must begin with these keys in
    // this order.
    EXPECT_EQ(reply.rfind(R"({"firstRunCompleted":true,"subscriptionUrl":"https://)", 0), 0u);
}

TEST(WritingDocuments, DefaultsWriteEveryKeyWithNullsAndEmptyLists) {
    // A default config writes every key, with unset optionals as null, empty lists as [] and the
    // default site order filled in.
    AppConfig config = default_config();
    auto text = write_app_config_pretty(config);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), R"({
  "firstRunCompleted": false,
  "subscriptionUrl": null,
  "proxyUpdatedAt": null,
  "bootstrapUrl": null,
  "nodes": [],
  "currentNode": null,
  "mihomoRoute": null,
  "window": {
    "width": 430.0,
    "height": 800.0,
    "x": null,
    "y": null,
    "monitorName": null,
    "edge": "right",
    "edgeHidden": false,
    "pinned": false
  },
  "currentSite": "deepseek",
  "aiOrder": [
    "deepseek",
    "doubao",
    "qwen",
    "kimi",
    "chatgpt",
    "gemini",
    "grok"
  ],
  "usageEvents": [],
  "shortcut": null,
  "opacity": 0.86,
  "autostart": true,
  "darkMode": false
})");
    // The defaults' reply value is the same document in compact form.
    EXPECT_EQ(to_json(config).dump(),
              R"({"firstRunCompleted":false,"subscriptionUrl":null,"proxyUpdatedAt":null,"bootstrapUrl":null,)"
              R"("nodes":[],"currentNode":null,"mihomoRoute":null,"window":{"width":430.0,"height":800.0,"x":null,)"
              R"("y":null,"monitorName":null,"edge":"right","edgeHidden":false,"pinned":false},)"
              R"("currentSite":"deepseek","aiOrder":["deepseek","doubao","qwen","kimi","chatgpt","gemini","grok"],)"
              R"("usageEvents":[],"shortcut":null,"opacity":0.86,"autostart":true,"darkMode":false})");
}

TEST(WritingDocuments, UnknownKeysAreGoneAfterTheNextWrite) {
    // An unknown key is skipped on read and not stored, so the next write drops it.
    auto config = parse_app_config(edited(R"("autostart":true)", R"("autostart":true,"later":{"a":[1,2]})"));
    ASSERT_TRUE(config.ok());
    auto text = write_app_config_pretty(config.value());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value().find("later"), std::string::npos);
}

TEST(WritingDocuments, NonFiniteNumbersAreWrittenNull) {
    AppConfig config;
    // NaN opacity and infinite x must be written as null rather than failing the write.
    config.opacity = std::numeric_limits<double>::quiet_NaN();
    config.window.x = std::numeric_limits<double>::infinity();
    auto text = write_app_config_pretty(config);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text.value().find(R"("x": null)"), std::string::npos);
    EXPECT_NE(text.value().find(R"("opacity": null)"), std::string::npos);
}

// Wraps a YAML entry as the raw part of a node with the fixed name "n", type "ss", server "s" and
// port 1.
ProxyNode node_with_raw(const YAML::Node& raw) { return ProxyNode{"n", "ss", "s", 1, flat_value_of(raw)}; }

// Returns the compact text of the raw entry, or "error: " with the write's message.
std::string raw_text_of(const AppConfig& config) {
    auto text = write_app_config_pretty(config);
    if (!text.ok()) return "error: " + text.error();
    const std::string compact = without_blanks(text.value());
    // at points at "raw":, whose six characters are skipped. end points at the node's closing
    // brace, just after raw's own closing brace, since raw is the node's last member; the search
    // expects a single node.
    auto at = compact.find(R"("raw":)");
    auto end = compact.find(R"(}],"currentNode")");
    return compact.substr(at + 6, end - at - 6);
}

TEST(WritingRaw, KeysAndValuesFollowTheirKinds) {
    // Non-text keys are written as their text ("1", "-2", "1.5", "true"), and a tagged value
    // becomes a one-key object of tag and value. .inf, .nan and ~ become null, and 0x1F becomes
    // 31. 18446744073709551616, one above the unsigned 64-bit range, becomes a double.
    YAML::Node raw = YAML::Load(
        "port: 443\nname: a\n1: one\n-2: minus\n1.5: float\ntrue: yes-text\n"
        "tagged: !custom value\nlist: [1, -1, 1.0, .inf, .nan, ~, 'quoted', text]\n"
        "hex: 0x1F\nbig: 18446744073709551616\n");
    AppConfig config;
    config.nodes.push_back(node_with_raw(raw));
    EXPECT_EQ(raw_text_of(config),
              R"({"port":443,"name":"a","1":"one","-2":"minus","1.5":"float","true":"yes-text",)"
              R"("tagged":{"!custom":"value"},"list":[1,-1,1.0,null,null,null,"quoted","text"],)"
              R"("hex":31,"big":1.8446744073709552e19})");
}

TEST(WritingRaw, KeysJsonCannotHoldFailTheWrite) {
    // Null, list, mapping and tagged keys have no JSON key form, and NaN or infinite float keys
    // fail too; each fails the pretty write with this message, even when nested.
    const std::pair<const char*, const char*> cases[] = {
        {"~: a", "key must be a string"},
        {"[1, 2]: a", "key must be a string"},
        {"{a: 1}: a", "key must be a string"},
        {"!t k: a", "key must be a string"},
        {".nan: a", "float key must be finite (got NaN or +/-inf)"},
        {"-.inf: a", "float key must be finite (got NaN or +/-inf)"},
        {"outer: {~: deep}", "key must be a string"},
    };
    // Each case builds a fresh config, so only one bad key is in it.
    for (const auto& [yaml, message] : cases) {
        AppConfig config;
        config.nodes.push_back(node_with_raw(YAML::Load(yaml)));
        auto pretty = write_app_config_pretty(config);
        ASSERT_FALSE(pretty.ok()) << yaml;
        EXPECT_EQ(pretty.error(), message);
        // The reply value leaves such keys out instead.
        EXPECT_TRUE(to_json(config).is_object()) << yaml;
    }
}

TEST(WritingRaw, IntegerKeysComeBackAsTextAndNonFiniteValuesAsNull) {
    AppConfig config;
    config.nodes.push_back(node_with_raw(YAML::Load("1: a\nv: .nan\n")));
    // After a write and a read, the integer key 1 comes back as the text "1" and the NaN value as
    // null.
    auto text = write_app_config_pretty(config);
    ASSERT_TRUE(text.ok());
    auto back = parse_app_config(text.value());
    ASSERT_TRUE(back.ok());
    const YAML::Node raw = yaml_node_of(back.value().nodes[0].raw);
    EXPECT_EQ(yaml_value_kind(raw["1"]), YamlValueKind::Text);
    EXPECT_EQ(raw["1"].Scalar(), "a");
    EXPECT_EQ(yaml_value_kind(raw["v"]), YamlValueKind::Null);
}

TEST(WritingRaw, KeyOrderAndNestedValuesSurviveAWriteAndARead) {
    // The raw entry has unsorted keys, nested lists and mappings, a text that looks like a hex
    // number and a signed -0.0; all must come out as they went in.
    const std::string raw =
        R"({"port":1,"name":"a","server":"b","type":"c","opts":{"z":[1,{"y":null,"x":[]}],"a":"0x1F"},"f":-0.0})";
    auto config = parse_app_config(with_node(std::string(NODE_MEMBERS).append(R"(,"port":1,"raw":)").append(raw)));
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(raw_text_of(config.value()), raw);
    // Texts that look like other kinds stay texts.
    EXPECT_EQ(yaml_value_kind(yaml_node_of(config.value().nodes[0].raw)["opts"]["a"]), YamlValueKind::Text);
}

// Entries are read straight into their flat form; what fails, and with which text, is as for any other value.
TEST(ReadingRaw, RefusesAsTheRecordIsReadInOrder) {
    // The expected message names the key whose repeat is reported: in the first case the outer
    // "a", not the inner "x", and in the others the repeated key. Non-mapping raw values fail with
    // the mapping type message.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a":{"x":1,"x":2},"a":3})", R"(duplicate entry with key "a")"},
        {R"({"a":[{"x":1,"x":2}],"b":{"y":1,"y":1}})", R"(duplicate entry with key "x")"},
        {R"({"a":{"b":{"c":1}},"d":{"e":1,"e":2}})", R"(duplicate entry with key "e")"},
        {R"([1])", "invalid type: sequence, expected a YAML mapping"},
        {R"("text")", R"(invalid type: string "text", expected a YAML mapping)"},
    };
    for (const auto& [raw, error] : cases) {
        auto config = parse_app_config(with_node(std::string(NODE_MEMBERS).append(R"(,"port":1,"raw":)").append(raw)));
        ASSERT_FALSE(config.ok()) << raw;
        EXPECT_EQ(config.error(), error) << raw;
    }
    // A record's own faults come first, and a document that is no JSON fails as such.
    auto repeated = parse_app_config(with_node(NODE_MEMBERS + R"(,"port":1,"raw":{"k":1,"k":2},"port":2)"));
    ASSERT_FALSE(repeated.ok());
    // Although raw's repeat comes first in the text, the error is the node's repeated field.
    EXPECT_EQ(repeated.error(), "duplicate field `port`");
    // The extra "}" breaks the document, and the syntax error is reported instead of raw's
    // duplicate key.
    auto broken = parse_app_config(with_node(NODE_MEMBERS + R"(,"port":1,"raw":{"k":1,"k":2})") + "}");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().find("duplicate"), std::string::npos) << broken.error();
    // Nodes are read one by one as the document is: the first bad one is the list's failure, and only where the
    // list is read.
    const std::string good = "{" + NODE_MEMBERS + R"(,"port":1})";
    // In the first list the second node's missing member is reported before the later 7; in the
    // second the 7 comes first. A mapping in place of the list fails on its type.
    const std::pair<std::string, std::string> lists[] = {
        {"[" + good + R"(,{"name":"x"},7])", "missing field `nodeType`"},
        {"[" + good + R"(,7,{"name":"x"}])", "invalid type: integer `7`, expected struct ProxyNode"},
        {R"({"a":1})", "invalid type: map, expected a sequence"},
    };
    for (const auto& [list, error] : lists) {
        // Both storage modes must fail alike.
        for (StoredNodes stored_nodes : {StoredNodes::Kept, StoredNodes::CheckedOnly}) {
            auto config = parse_app_config(edited(R"("nodes":[])", R"("nodes":)" + list), stored_nodes);
            ASSERT_FALSE(config.ok()) << list;
            EXPECT_EQ(config.error(), error) << list;
        }
    }
    for (StoredNodes stored_nodes : {StoredNodes::Kept, StoredNodes::CheckedOnly}) {
        // firstRunCompleted comes before nodes, so its type error wins over the bad node.
        auto earlier = parse_app_config(
            edited(R"("firstRunCompleted":false,"nodes":[])", R"("firstRunCompleted":1,"nodes":[{"name":"x"}])"),
            stored_nodes);
        ASSERT_FALSE(earlier.ok());
        EXPECT_EQ(earlier.error(), "invalid type: integer `1`, expected a boolean");
    }
    // Two equal nodes are both kept; nodes are not checked against each other.
    auto many = parse_app_config(edited(R"("nodes":[])", R"("nodes":[)" + good + "," + good + "]"));
    ASSERT_TRUE(many.ok()) << many.error();
    EXPECT_EQ(many.value().nodes.size(), 2u);
    // "raw" anywhere else is an unknown key, skipped with its value.
    auto elsewhere = parse_app_config(edited(R"("autostart":true)", R"("autostart":true,"raw":{"k":1,"k":1})"));
    // The repeat sits inside a skipped value, which is allowed as for any unknown key.
    EXPECT_TRUE(elsewhere.ok()) << elsewhere.error();
}

// The reply's nodes are built as values: they read as the written config.json does.
TEST(ReplyValue, HoldsTheNodesAsConfigJsonWritesThem) {
    AppConfig config;
    config.current_node = "n";
    // The entry mixes invalid UTF-8, 64-bit extremes, -0.0, NaN, tags, an integer key and nested
    // empties; the reply value must equal the written file parsed back.
    config.nodes.push_back(node_with_raw(YAML::Load(
        "{name: \"a\\xFFb\", port: 443, big: 18446744073709551615, neg: -9223372036854775808, zero: -0.0,"
        " f: 2.5, nan: .nan, t: true, n: ~, q: '443', tagged: !custom 12, tl: !custom [1], 1: int-key,"
        " nest: {l: [[], {}, [1, {k: v}]]}}")));
    config.nodes.push_back(node_with_raw(YAML::Load("{}")));
    // A name with a cut-off UTF-8 sequence is written with U+FFFD in both forms.
    config.nodes.back().name = std::string("bad \xC3");
    auto text = write_app_config_pretty(config);
    ASSERT_TRUE(text.ok()) << text.error();
    // Comparing as ordered_json also checks key order.
    EXPECT_EQ(to_json(config), nlohmann::ordered_json::parse(text.value()));
    EXPECT_EQ(to_json(config)["nodes"][1]["name"], "bad \xEF\xBF\xBD");
}

TEST(ReplyValue, KeepsTheKeysInTheirWrittenOrder) {
    // ordered_json keeps insertion order, so items() lists the keys as to_json put them.
    const nlohmann::ordered_json reply = to_json(default_config());
    std::vector<std::string> keys;
    for (const auto& item : reply.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"firstRunCompleted", "subscriptionUrl", "proxyUpdatedAt", "bootstrapUrl",
                                              "nodes", "currentNode", "mihomoRoute", "window", "currentSite", "aiOrder",
                                              "usageEvents", "shortcut", "opacity", "autostart", "darkMode"}));
}

TEST(ReplyValue, HoldsAllFifteenKeysWithNullsForAbsentValues) {
    nlohmann::json reply = to_json(default_config());
    const char* keys[] = {"firstRunCompleted", "subscriptionUrl", "proxyUpdatedAt", "bootstrapUrl", "nodes",
                          "currentNode",       "mihomoRoute",     "window",         "currentSite",  "aiOrder",
                          "usageEvents",       "shortcut",        "opacity",        "autostart",    "darkMode"};
    // The reply has exactly fifteen keys, nulls included.
    EXPECT_EQ(reply.size(), std::size(keys));
    for (const char* key : keys) EXPECT_TRUE(reply.contains(key)) << key;
    EXPECT_TRUE(reply["subscriptionUrl"].is_null());
    EXPECT_TRUE(reply["window"]["x"].is_null());
    // Floats keep their ".0" in the reply's dump.
    EXPECT_EQ(reply["window"]["width"].dump(), "430.0");
    EXPECT_EQ(reply["currentSite"], "deepseek");
    auto full = parse_app_config(FULL_DOCUMENT);
    ASSERT_TRUE(full.ok());
    // The reply for the full document must equal that document parsed as JSON.
    EXPECT_EQ(to_json(full.value()), nlohmann::ordered_json::parse(FULL_DOCUMENT));
}

}  // namespace
}  // namespace pellora

namespace pellora {
namespace {

// A node entry with keys no YAML reader gives: texts that are not UTF-8, two of them alike once repaired.
FlatValue entry_with_broken_keys() {
    // Builds the mapping by hand: between begin_mapping and end, scalars come in key-then-value
    // pairs, and take hands over the result.
    FlatBuilder entry;
    entry.begin_mapping();
    for (const char* key : {"k\xFF", "k\xFE", "ok"}) {
        entry.scalar(YamlValueKind::Text, key);
        // Values also carry a cut-off UTF-8 byte, so keys and values both need repair.
        entry.scalar(YamlValueKind::Text, std::string("v\xC3 ") + key);
    }
    entry.end();
    return entry.take();
}

// The reply's text is written straight from the settings; the page must get what dumping the reply value gave it,
// byte for byte.
TEST(ReplyText, IsTheReplyValueAsItsDumpWritesIt) {
    AppConfig config;
    // The settings values mix characters that need escapes, a control byte, Unicode, invalid
    // UTF-8, 1e16, -0.0 and 1e-7, covering the string and number forms the dump writes.
    config.subscription_url = "https://订阅.example/s?token=\"q\"\\\x01";
    config.current_node = "香港 01 🇭🇰";
    config.window.x = 1e16;
    config.window.y = -0.0;
    config.window.monitor_name = std::string("DP-1\xC3");
    config.opacity = 1e-7;
    config.mihomo_route = PersistedMihomoRoute{7890, 9090, "s\u2028\x7F"};
    config.usage_events.push_back(UsageEvent{AiSiteId::Kimi, "2026-12-16T08:00:00.000Z"});
    config.shortcut = "Ctrl+G";
    std::string many_keys = "{";
    // Forty keys, k0 to k39, then a second k7.
    for (int key = 0; key < 40; ++key) many_keys += "k" + std::to_string(key) + ": " + std::to_string(key) + ", ";
    many_keys += "k7: again}";
    const std::string every_kind =
        "{name: \"a\\xFFb\", port: 443, big: 18446744073709551615, neg: -9223372036854775808, zero: -0.0, f: 2.5,"
        " e: 1e300, tiny: 1.5e-9, whole: 3.0, nan: .nan, inf: -.inf, t: true, n: ~, q: '443', tagged: !custom 12,"
        " tl: !custom [1], tm: !custom {a: 1}, 1: int-key, 1.5: float-key, true: bool-key, ~: null-key,"
        " [1]: list-key, !t k: tagged-key, nest: {l: [[], {}, [1, {k: v}]]}}";
    // Entries cover every scalar kind and non-text keys. They also hold keys equal but for kind (1
    // and '1'), escapes, a tagged root mapping, an empty entry and the many-key one.
    const std::string entries[] = {
        every_kind,
        "{1: int, '1': text, a: x}",
        "{opts: [{2: a, '2': b}, {c: d}], after: {x: [1.0e+16, -0.0]}}",
        "{k: \"line\\nbreak \\\"quoted\\\" back\\\\slash \\t tab \\x7f del \\u2028 sep \\x01 中文 🇭🇰\"}",
        "!root {a: 1}",
        "{}",
        many_keys,
    };
    for (const std::string& entry : entries) {
        config.nodes.push_back(node_with_raw(YAML::Load(entry)));
        // Each node name carries quotes, Unicode and the node's number.
        config.nodes.back().name = "节点 \"" + std::to_string(config.nodes.size()) + "\" 🇯🇵";
    }
    // The last node has invalid UTF-8 in its name, a tab as server, the largest port and the
    // hand-built broken keys.
    config.nodes.push_back(ProxyNode{"bad \xFF name", "vmess", "\t", 65535, entry_with_broken_keys()});

    const auto dumped = [](const AppConfig& settings) {
        // The reference dumps with no indentation, ASCII escaping off and invalid UTF-8 replaced;
        // app_config_reply_text must give the same bytes.
        return to_json(settings).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    EXPECT_EQ(app_config_reply_text(config), dumped(config));
    EXPECT_EQ(app_config_reply_text(default_config()), dumped(default_config()));
    // Non-finite numbers are checked once they are set.
    config.opacity = std::numeric_limits<double>::quiet_NaN();
    config.window.x = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(app_config_reply_text(config), dumped(config));
    // A node whose entry is no mapping is never stored: the reply is then null, as the value was.
    config.nodes.push_back(node_with_raw(YAML::Load("[1]")));
    // Once a node's raw is a list, both the text and the dump are "null".
    EXPECT_EQ(app_config_reply_text(config), "null");
    EXPECT_EQ(dumped(config), "null");
}

}  // namespace
}  // namespace pellora
