// Reading a subscription's YAML as events: the same nodes as yaml-cpp's loader for ordinary documents, anchors,
// aliases and merge keys resolved within a budget, and the limits.

#include "mihomo/subscription_reader.h"

#include <gtest/gtest.h>

#include <chrono>

namespace pellora {
namespace {

// The first difference between two trees (type, tag, text, key order, length), as a path; empty when none.
std::string first_difference(const YAML::Node& read, const YAML::Node& loaded, const std::string& path = "") {
    // Type, tag, scalar text and size are compared before descending, so the index and the paired
    // iteration below never run past either tree.
    if (read.Type() != loaded.Type())
        return path + ": type " + std::to_string(read.Type()) + " != " + std::to_string(loaded.Type());
    if (read.Tag() != loaded.Tag()) return path + ": tag '" + read.Tag() + "' != '" + loaded.Tag() + "'";
    if (read.IsScalar() && read.Scalar() != loaded.Scalar())
        return path + ": '" + read.Scalar() + "' != '" + loaded.Scalar() + "'";
    if (read.size() != loaded.size())
        return path + ": size " + std::to_string(read.size()) + " != " + std::to_string(loaded.size());
    if (read.IsSequence()) {
        for (std::size_t i = 0; i < read.size(); ++i) {
            std::string found = first_difference(read[i], loaded[i], path + "/" + std::to_string(i));
            if (!found.empty()) return found;
        }
    }
    if (read.IsMap()) {
        // Maps are walked in step, so the same pairs in another order count as a difference: key
        // order must match too.
        auto other = loaded.begin();
        for (auto entry = read.begin(); entry != read.end(); ++entry, ++other) {
            std::string found = first_difference(entry->first, other->first, path + "/key");
            if (found.empty())
                found = first_difference(entry->second, other->second, path + "/" + YAML::Dump(entry->first));
            if (!found.empty()) return found;
        }
    }
    return "";
}

TEST(SubscriptionReader, BuildsTheSameProxiesAsTheLoader) {
    // Each text is read both ways and the trees must match. The texts cover flow and block styles,
    // nulls, tags, duplicate keys, complex keys, JSON, anchors used outside proxies, a repeated
    // top-level key, a second document, and proxies that is not a list.
    for (const std::string text : {
             "proxies:\n  - {name: a, type: ss, server: s, port: 443, udp: true, ratio: 1.5, none: ~, empty: }\n",
             // One entry spans three literals.
             // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
             "proxies:\n  - name: 'quoted'\n    password: \"p\\tw\"\n    plain-null: null\n    spelled: 'null'\n"
             "    tagged-null: !!null ''\n    str-tilde: !!str ~\n    bare-tag: ! ~\n    local: !custom v\n"
             "    verbatim: !<tag:example.com,2025:x> v\n    empty-tagged: !custom\n    key-only:\n",
             "proxies:\n  - name: block\n    literal: |\n      one\n      two\n    folded: >-\n      a\n      b\n",
             "proxies:\n  - {name: dup, name: second, port: 1}\n  - [a, [b, {c: d}]]\n  - plain text\n  - ~\n",
             "proxies:\n  - ? [complex, key]\n    : value\n    ? {k: v}\n    : other\n    quoted-merge: {'<<': x}\n",
             "%TAG !e! tag:example.com,2025:\n---\nproxies:\n  - !e!node {name: t, port: !!int 8443}\n",
             "\"proxies\": [{\"name\": \"json\", \"port\": 1, \"nested\": {\"a\": [1, 2.5, false, null]}}]\n",
             "defaults: &d {cipher: aes}\ngroups: [*d, *d]\nproxies:\n  - {name: outside-anchors-are-fine}\n",
             "proxies: [{name: first}]\nproxies: [{name: second}]\n",
             "proxies:\n  - {name: one}\n---\nproxies: [{name: next document}]\n",
             "proxies: !list\n  - !!map {name: tagged list}\n",
             "proxies: {not: a list}\n",
             "proxies: just text\n",
         }) {
        auto read = read_subscription_proxies(text);
        ASSERT_TRUE(read.ok()) << read.error() << "\n" << text;
        ASSERT_TRUE(read.value().has_value()) << text;
        // YAML::Load reads only the first document, so agreeing with it means the reader ignores
        // the later document too.
        const YAML::Node loaded = YAML::Load(text)["proxies"];
        EXPECT_EQ(first_difference(*read.value(), loaded), "") << text;
    }
}

TEST(SubscriptionReader, FindsNoProxiesOutsideATopLevelMapping) {
    // No text has proxies as a key of a top-level mapping. They are empty or comment-only input, a
    // top-level list, a plain scalar, another key, a complex key, and a key spelled only through
    // an alias. Each reads without error but yields no value.
    for (const std::string text : {"", "# only a comment\n", "- proxies: []\n", "c3M6Ly9hYmM=\n", "other: 1\n",
                                   "? [proxies]\n: []\n", "x: &k proxies\n*k : [{name: aliased key}]\n"}) {
        auto read = read_subscription_proxies(text);
        ASSERT_TRUE(read.ok()) << read.error() << "\n" << text;
        EXPECT_FALSE(read.value().has_value()) << text;
    }
}

TEST(SubscriptionReader, ResolvesAnchorsAliasesAndMergeKeysAsAYamlReaderDoes) {
    struct Case {
        std::string label;
        std::string text;
        std::string resolved;  // the same `proxies`, written out by hand
    };
    // Each case pairs a text using anchors, aliases or merge keys with the same proxies written
    // out by hand. For example, in {name: a, port: 443, <<: *vless_reality, uuid: u} the merged
    // keys take the place of <<, and the entry's own port 443 beats the merged port 1.
    for (const Case& item : std::vector<Case>{
             {"merge key in a flow entry, the entry's own keys win wherever they stand",
              "x-vless: &vless_reality {type: vless, tls: true, flow: xtls-rprx-vision, port: 1}\n"
              "proxies:\n  - {name: a, port: 443, <<: *vless_reality, uuid: u}\n",
              "proxies:\n  - {name: a, port: 443, type: vless, tls: true, flow: xtls-rprx-vision, uuid: u}\n"},
             {"merge key in a block entry, from an anchor in an earlier entry",
              "proxies:\n  - &first\n    name: a\n    type: http\n    port: 80\n"
              "  - name: b\n    <<: *first\n    server: s\n",
              "proxies:\n  - {name: a, type: http, port: 80}\n  - {name: b, type: http, port: 80, server: s}\n"},
             {"a list of merged mappings: the earlier one wins",
              "a: &a {cipher: one, udp: true}\nb: &b {cipher: two, plugin: obfs}\n"
              "proxies:\n  - {name: n, <<: [*a, *b]}\n",
              "proxies:\n  - {name: n, cipher: one, udp: true, plugin: obfs}\n"},
             {"a chain of merges",
              "base: &base {type: ss, udp: true}\nwith-cipher: &cipher {<<: *base, cipher: aes-128-gcm}\n"
              "proxies:\n  - {<<: *cipher, name: n, udp: false}\n",
              "proxies:\n  - {type: ss, cipher: aes-128-gcm, name: n, udp: false}\n"},
             {"a merge key inside nested options",
              "h: &http-config {method: GET, headers: {Connection: [keep-alive]}}\n"
              "proxies:\n  - {name: n, http-opts: {<<: *http-config, path: [/]}}\n",
              "proxies:\n  - {name: n, http-opts: {method: GET, headers: {Connection: [keep-alive]}, path: [/]}}\n"},
             {"a list shared between two entries",
              "proxies:\n  - name: a\n    alpn: &id001\n      - h2\n      - http/1.1\n  - name: b\n    alpn: *id001\n",
              "proxies:\n  - {name: a, alpn: [h2, http/1.1]}\n  - {name: b, alpn: [h2, http/1.1]}\n"},
             {"a scalar alias, and an anchor defined again",
              "proxies:\n  - {name: &n first, server: &s one.example}\n  - {name: *n, server: *s}\n"
              "  - {name: &n second, server: *n}\n",
              "proxies:\n  - {name: first, server: one.example}\n  - {name: first, server: one.example}\n"
              "  - {name: second, server: second}\n"},
             {"a whole entry and the whole list through aliases",
              "all: &all\n  - &e {name: e, port: 1}\n  - *e\nproxies: *all\n",
              "proxies:\n  - {name: e, port: 1}\n  - {name: e, port: 1}\n"},
             {"quoted and tagged keys spelled << are ordinary keys", "proxies:\n  - {name: n, '<<': x, !!str <<: y}\n",
              "proxies:\n  - {name: n, '<<': x, !!str <<: y}\n"},
         }) {
        SCOPED_TRACE(item.label);
        auto read = read_subscription_proxies(item.text);
        ASSERT_TRUE(read.ok()) << read.error();
        ASSERT_TRUE(read.value().has_value());
        // The expected tree is the hand-written text as YAML::Load reads it, compared key by key
        // and in order.
        const YAML::Node expected = YAML::Load(item.resolved)["proxies"];
        EXPECT_EQ(first_difference(*read.value(), expected), "") << YAML::Dump(*read.value());
    }
}

TEST(SubscriptionReader, EntriesGoToTheSinkAsTheyComeAndItsRefusalStopsTheReading) {
    std::vector<std::string> names;
    // The sink gets entries one at a time, numbered from 1, with merge keys already applied.
    // Returning an Error ends the reading with that error, so the unclosed list after c is never
    // reached and its syntax error is not reported.
    auto read = read_subscription_proxies(
        "x: &x {type: ss}\nproxies:\n  - {name: a, <<: *x}\n  - {name: b}\n  - {name: c}\n  - [unclosed\n",
        SUBSCRIPTION_LIMITS, [&](YAML::Node entry, std::size_t number) -> Status {
            EXPECT_EQ(number, names.size() + 1);
            names.push_back(entry["name"].Scalar());
            if (number == 1) {
                EXPECT_EQ(entry["type"].Scalar(), "ss");
            }
            if (number == 3) return Error{"stop at c"};
            return {};
        });
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "stop at c");
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SubscriptionReader, RefusesWhatCannotBeResolved) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Errors name the entry by its 1-based number. An anchor used inside its own value counts as
    // undefined, because its alias is read before the anchor's value is complete. Merging a
    // scalar, or a list holding one, is refused.
    for (const Case& item : std::vector<Case>{
             {"proxies:\n  - {name: a}\n  - {name: b, opts: *nowhere}\n",
              "订阅格式不支持: 第 2 个节点的 YAML 别名（*）指向未定义的锚点"},
             {"proxies:\n  - &e {name: a, self: *e}\n", "订阅格式不支持: 第 1 个节点的 YAML 别名（*）指向未定义的锚点"},
             {"s: &s text\nproxies:\n  - {name: a, <<: *s}\n", "订阅格式不支持: 第 1 个节点的合并键（<<）只能合并映射"},
             {"proxies:\n  - {name: a, <<: [{k: v}, text]}\n", "订阅格式不支持: 第 1 个节点的合并键（<<）只能合并映射"},
         }) {
        auto read = read_subscription_proxies(item.text);
        ASSERT_FALSE(read.ok()) << item.text;
        EXPECT_EQ(read.error(), item.error) << item.text;
    }
}

// Each level holds ten aliases of the one before: level n stands for 10^n values.
std::string alias_bomb(int levels, const std::string& indent) {
    // Level 0 holds ten scalars and each later level lists ten aliases of the one before. The
    // expansion grows tenfold per level while the text grows by one short line.
    std::string text = indent + "l0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int level = 1; level < levels; ++level) {
        const std::string previous = "*a" + std::to_string(level - 1);
        text += indent + "l" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
        for (int i = 0; i < 10; ++i) text += (i ? ", " : "") + previous;
        text += "]\n";
    }
    return text;
}

TEST(SubscriptionReader, AliasesMayAddTenTimesTheDocumentsOwnNodesAndNoMore) {
    // With alias_floor at zero, a document with k aliases has 112 + k nodes of its own, and the
    // aliases bring 101k values. k = 12 gives 1212 against 10 × 124 = 1240 allowed; k = 13 gives
    // 1313 against 1250.
    const SubscriptionLimits limits{.alias_ratio = 10, .alias_floor = 0};
    // Before its aliases the document has 112 nodes of its own (the top-level mapping, a list of 100 under its
    // key, `proxies` and its list, one entry of 3 pairs and the list they go in); each alias is one more node and
    // brings in 101 values. 12 aliases fit in ten times the nodes, 13 do not.
    auto document = [](int aliases) {
        std::string text = "l: &l [";
        for (int i = 0; i < 100; ++i) text += std::string(i ? ", " : "") + "v";
        text += "]\nproxies:\n  - {name: n, port: 1, many: [";
        for (int i = 0; i < aliases; ++i) text += std::string(i ? ", " : "") + "*l";
        return text + "]}\n";
    };
    EXPECT_TRUE(read_subscription_proxies(document(12), limits).ok());
    auto refused = read_subscription_proxies(document(13), limits);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("订阅格式不支持: YAML 别名展开的值超过 ", 0), 0u) << refused.error();

    // One bomb sits beside proxies and one inside an entry; both are refused under the default
    // limits at 10000 values. The one-second bound shows the count stops the expansion rather than
    // building it first.
    for (const std::string& text : {"bomb:\n" + alias_bomb(9, "  ") + "proxies:\n  - {name: n}\n",
                                    "proxies:\n  - name: n\n" + alias_bomb(9, "    ")}) {
        const auto started = std::chrono::steady_clock::now();
        auto bomb = read_subscription_proxies(text);
        ASSERT_FALSE(bomb.ok());
        EXPECT_EQ(bomb.error(), "订阅格式不支持: YAML 别名展开的值超过 10000 个");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
}

TEST(SubscriptionReader, StopsAtEachLimitAndNotBefore) {
    // For max_values 12: the first passing text counts the list 1, two entries 2 and eight keys
    // and values, 11 in all, and one more pair makes 13. An anchored outside list of nine counts
    // 10, so proxies: [1] brings the total to exactly 12. Two aliases of a three-value list plus
    // the proxies list make 10, and a third alias makes 13.
    const SubscriptionLimits limits{.max_depth = 4, .max_values = 12, .max_text_bytes = 20};
    struct Case {
        std::string text;
        std::optional<std::string> error;
    };
    // Two ten-letter scalars are exactly the 20-byte limit. An aliased scalar counts its bytes
    // again, so &t abcdefghij, *t and x make 21.
    for (const Case& item : std::vector<Case>{
             // four collections deep (top level, list, entry, opts) is the limit; a fifth is refused anywhere
             {"proxies: [{o: {k: v}}]\n", std::nullopt},
             {"proxies: [{o: {k: [v]}}]\n", "订阅格式不支持: 嵌套超过 4 层"},
             {"other: [[[[x]]]]\nproxies: []\n", "订阅格式不支持: 嵌套超过 4 层"},
             // the list, its entries and every key and value inside count as values
             {"proxies: [{a: 1, b: 2, c: 3}, {d: 4}]\n", std::nullopt},
             {"proxies: [{a: 1, b: 2, c: 3}, {d: 4, e: 5}]\n", "订阅格式不支持: 节点中的值超过 12 个"},
             // and so do anchored values outside `proxies`, and what aliases bring in
             {"x: &x [1, 2, 3, 4, 5, 6, 7, 8, 9]\nproxies: [1]\n", std::nullopt},
             {"x: &x [1, 2, 3, 4, 5, 6, 7, 8, 9]\nproxies: [1, 2]\n", "订阅格式不支持: 节点中的值超过 12 个"},
             {"x: &x [1, 2]\nproxies: [*x, *x]\n", std::nullopt},
             {"x: &x [1, 2]\nproxies: [*x, *x, *x]\n", "订阅格式不支持: 节点中的值超过 12 个"},
             {"proxies: [abcdefghij, klmnopqrst]\n", std::nullopt},
             {"proxies: [abcdefghij, klmnopqrstu]\n", "订阅格式不支持: 节点内容超过 20 字节"},
             {"proxies: [&t abcdefghij, *t, x]\n", "订阅格式不支持: 节点内容超过 20 字节"},
             // outside `proxies`, values that are not anchored are not built: only the depth counts
             {"other: [" + std::string(200, 'x') + ", a, b, c, d, e, f, g, h, i, j, k, l, m]\nproxies: []\n",
              std::nullopt},
         }) {
        auto read = read_subscription_proxies(item.text, limits);
        if (item.error) {
            ASSERT_FALSE(read.ok()) << item.text;
            EXPECT_EQ(read.error(), *item.error) << item.text;
        } else {
            EXPECT_TRUE(read.ok()) << read.error() << "\n" << item.text;
        }
    }
}

// The place is the fault's own, in lines and characters of the text as written (CRLF, a byte order mark and
// text beyond ASCII before it), and the reader's English never shows.
TEST(SubscriptionReader, UnreadableYamlNamesThePlaceInChinese) {
    std::string deep = "proxies:\n";
    for (int i = 0; i < 21; ++i) deep += "  - {name: n" + std::to_string(i) + ", type: ss, server: s, port: 1}\n";
    // Columns count characters, not bytes: the two non-ASCII name characters take six bytes but
    // two columns, which puts the control character at column 18.
    const std::string bad_entry = "  - {name: 香港, pa\x01ss: x}\n";  // line 23; the control character is column 18
    struct Case {
        std::string text;
        std::string error;
    };
    // The same advice text follows the place in every parse error; the resolution and limit errors
    // above carry none.
    const std::string advice = "；请检查订阅内容是否完整，或联系订阅提供者修正";
    std::string crlf = deep + bad_entry;
    // The byte order mark is not counted as a column, so the expected place does not change.
    const std::string with_bom = std::string("\xEF\xBB\xBF").append(crlf);
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
    for (const Case& item : std::vector<Case>{
             {deep + bad_entry, "订阅格式不支持: 第 23 行第 18 列有不允许出现的控制字符" + advice},
             {with_bom, "订阅格式不支持: 第 23 行第 18 列有不允许出现的控制字符" + advice},
             {crlf, "订阅格式不支持: 第 23 行第 18 列有不允许出现的控制字符" + advice},
             {"proxies:\n  - name: a\n\ttype: ss\n",
              "订阅格式不支持: 第 3 行第 1 列用了制表符（Tab）缩进，YAML 只能用空格缩进" + advice},
             {"proxies:\n  - {name: a\n  - b: [\n",
              "订阅格式不支持: 第 3 行第 6 列的花括号映射（{ }）没有正确结束" + advice},
             {"proxies:\n  - {name: \"a}\n",
              "订阅格式不支持: 第 3 行第 1 列处文本意外结束，可能有未闭合的引号" + advice},
             {"proxies:\n  - {name: \xff}\n", "订阅格式不支持: 第 2 行第 12 列有无效的 UTF-8 编码" + advice},
             // The reader finds a key without its colon only on the next line; the fault is the key's own line.
             {"proxies:\n  - name: a\n    type ss\n    server: s\n",
              "订阅格式不支持: 第 3 行第 5 列缺少冒号（:）" + advice},
             {"mixed-port: 7890\nallow-lan false\nproxies:\n  - {name: a}\n",
              "订阅格式不支持: 第 2 行第 1 列缺少冒号（:）" + advice},
         }) {
        // Every message is in Chinese, gives line and column, and carries none of the parser's
        // English. For a key missing its colon, the place is the key's own line, although the
        // parser notices only on the next line.
        auto read = read_subscription_proxies(item.text);
        ASSERT_FALSE(read.ok()) << item.text;
        EXPECT_EQ(read.error(), item.error) << item.text;
    }
}

}  // namespace
}  // namespace pellora
