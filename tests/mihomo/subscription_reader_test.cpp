// Reading a subscription's YAML as events: the same nodes as yaml-cpp's loader for ordinary documents, refusals
// of YAML references inside `proxies`, and the limits.

#include "mihomo/subscription_reader.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// The first difference between two trees (type, tag, text, key order, length), as a path; empty when none.
std::string first_difference(const YAML::Node& read, const YAML::Node& loaded, const std::string& path = "") {
    if (read.Type() != loaded.Type())
        return path + ": type " + std::to_string(read.Type()) + " != " + std::to_string(loaded.Type());
    if (read.Tag() != loaded.Tag()) return path + ": tag '" + read.Tag() + "' != '" + loaded.Tag() + "'";
    if (read.IsScalar() && read.Scalar() != loaded.Scalar())
        return path + ": '" + read.Scalar() + "' != '" + loaded.Scalar() + "'";
    if (read.size() != loaded.size()) return path + ": size " + std::to_string(read.size()) + " != " +
                                             std::to_string(loaded.size());
    if (read.IsSequence()) {
        for (std::size_t i = 0; i < read.size(); ++i) {
            std::string found = first_difference(read[i], loaded[i], path + "/" + std::to_string(i));
            if (!found.empty()) return found;
        }
    }
    if (read.IsMap()) {
        auto other = loaded.begin();
        for (auto entry = read.begin(); entry != read.end(); ++entry, ++other) {
            std::string found = first_difference(entry->first, other->first, path + "/key");
            if (found.empty()) found = first_difference(entry->second, other->second, path + "/" + YAML::Dump(entry->first));
            if (!found.empty()) return found;
        }
    }
    return "";
}

TEST(SubscriptionReader, BuildsTheSameProxiesAsTheLoader) {
    for (const std::string text : {
             "proxies:\n  - {name: a, type: ss, server: s, port: 443, udp: true, ratio: 1.5, none: ~, empty: }\n",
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
        const YAML::Node loaded = YAML::Load(text)["proxies"];
        EXPECT_EQ(first_difference(*read.value(), loaded), "") << text;
    }
}

TEST(SubscriptionReader, FindsNoProxiesOutsideATopLevelMapping) {
    for (const std::string text : {"", "# only a comment\n", "- proxies: []\n", "c3M6Ly9hYmM=\n", "other: 1\n",
                                   "? [proxies]\n: []\n", "x: &k proxies\n*k : [{name: aliased key}]\n"}) {
        auto read = read_subscription_proxies(text);
        ASSERT_TRUE(read.ok()) << read.error() << "\n" << text;
        EXPECT_FALSE(read.value().has_value()) << text;
    }
}

TEST(SubscriptionReader, RefusesReferencesInsideProxiesAndSaysWhere) {
    struct Case {
        std::string text;
        std::string error;
    };
    for (const Case& item : std::vector<Case>{
             {"proxies:\n  - {name: a}\n  - {name: b, opts: &o {x: 1}}\n", "订阅格式不支持: 第 2 个节点含 YAML 锚点（&）"},
             {"proxies:\n  - &entry {name: a}\n", "订阅格式不支持: 第 1 个节点含 YAML 锚点（&）"},
             {"proxies:\n  - {name: &n a}\n", "订阅格式不支持: 第 1 个节点含 YAML 锚点（&）"},
             {"base: &b {port: 1}\nproxies:\n  - {name: a, opts: *b}\n", "订阅格式不支持: 第 1 个节点含 YAML 别名（*）"},
             {"base: &b {port: 1}\nproxies:\n  - *b\n", "订阅格式不支持: 第 1 个节点含 YAML 别名（*）"},
             {"base: &b {port: 1}\nproxies:\n  - {name: a}\n  - {name: b, <<: *b}\n",
              "订阅格式不支持: 第 2 个节点含 YAML 合并键（<<）"},
             {"proxies:\n  - {name: a, !!merge '<<': {port: 1}}\n", "订阅格式不支持: 第 1 个节点含 YAML 合并键（<<）"},
             {"proxies:\n  - name: a\n    ws-opts:\n      headers: {<<: {Host: h}}\n",
              "订阅格式不支持: 第 1 个节点含 YAML 合并键（<<）"},
             {"proxies: &all\n  - {name: a}\n", "订阅格式不支持: proxies 列表含 YAML 锚点（&）"},
             {"list: &l [{name: a}]\nproxies: *l\n", "订阅格式不支持: proxies 列表含 YAML 别名（*）"},
         }) {
        auto read = read_subscription_proxies(item.text);
        ASSERT_FALSE(read.ok()) << item.text;
        EXPECT_EQ(read.error(), item.error) << item.text;
    }
}

TEST(SubscriptionReader, StopsAtEachLimitAndNotBefore) {
    const SubscriptionLimits limits{4, 3, 12, 20};
    struct Case {
        std::string text;
        std::optional<std::string> error;
    };
    for (const Case& item : std::vector<Case>{
             // four collections deep (top level, list, entry, opts) is the limit; a fifth is refused anywhere
             {"proxies: [{o: {k: v}}]\n", std::nullopt},
             {"proxies: [{o: {k: [v]}}]\n", "订阅格式不支持: 嵌套超过 4 层"},
             {"other: [[[[x]]]]\nproxies: []\n", "订阅格式不支持: 嵌套超过 4 层"},
             {"proxies: [a, b, c]\n", std::nullopt},
             {"proxies: [a, b, c, d]\n", "订阅格式不支持: 节点超过 3 个"},
             // the list, its entries and every key and value inside count as values
             {"proxies: [{a: 1, b: 2, c: 3}, {d: 4}]\n", std::nullopt},
             {"proxies: [{a: 1, b: 2, c: 3}, {d: 4, e: 5}]\n", "订阅格式不支持: 节点中的值超过 12 个"},
             {"proxies: [abcdefghij, klmnopqrst]\n", std::nullopt},
             {"proxies: [abcdefghij, klmnopqrstu]\n", "订阅格式不支持: 节点内容超过 20 字节"},
             // outside `proxies` only the depth counts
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

TEST(SubscriptionReader, UnreadableYamlNamesTheLine) {
    auto read = read_subscription_proxies("proxies:\n  - {name: a\n  - b: [\n");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().rfind("订阅格式不支持: error at line ", 0), 0u) << read.error();
}

}  // namespace
}  // namespace pellora
