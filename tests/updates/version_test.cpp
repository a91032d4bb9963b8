/*
 * Checks that parse_semantic_version accepts and rejects strings, that compare_versions orders
 * pairs consistently in both directions and ties identical versions, and that is_newer_version
 * holds only when the first string parses and ranks strictly above the second.
 */
#include <gtest/gtest.h>

#include "updates/version.h"

namespace pellora {
namespace {

TEST(SemanticVersion, ReadsOnlyTheStrictGrammar) {
    for (const char* good : {"0.2.0", "10.20.30", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x-y-z.--", "1.0.0+001",
                             "1.0.0-rc.1+build.5", "99999999999999999999.0.0"}) {
        EXPECT_TRUE(parse_semantic_version(good)) << good;
    }
    // Rejected: prefixes, missing or extra parts, leading zeros in numeric parts, empty
    // identifiers, surrounding spaces, non-ASCII characters and a second plus sign.
    for (const char* bad : {"v0.2.0", "0.2", "0.2.0.1", "01.2.0", "0.2.0-01", "0.2.0-", "0.2.0+", "0.2.0-a..b",
                            " 0.2.0", "0.2.0 ", "0.2.0-é", "", "a.b.c", "0.2.0+a+b"}) {
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
    }
}

TEST(SemanticVersion, RanksByPrecedenceWithBuildAsLastTieBreak) {
    // Each row: left ranks below right.
    const std::pair<const char*, const char*> ascending[] = {
        {"0.2.0", "0.2.1"},
        {"0.2.9", "0.10.0"},
        {"9.0.0", "10.0.0"},
        {"0.2.0-rc.1", "0.2.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"0.2.0", "0.2.0+1"},
        {"0.2.0+1", "0.2.0+01"},
        {"0.2.0+2", "0.2.0+10"},
        {"0.2.0+9", "0.2.0+a"},
        {"0.2.0+a", "0.2.0+a.1"},
        {"0.3.0-beta.1", "0.3.0"},
        {"0.2.0", "0.3.0-beta.1"},
    };
    // Build metadata ranks only after precedence ties: a numeric build identifier ranks below an
    // alphanumeric one, and a longer list with equal leading identifiers ranks higher.
    for (const auto& [low, high] : ascending) {
        auto left = parse_semantic_version(low);
        auto right = parse_semantic_version(high);
        ASSERT_TRUE(left && right) << low << " " << high;
        EXPECT_TRUE(compare_versions(*left, *right) < 0) << low << " < " << high;
        // Checking the reverse order as well catches a comparison that is not antisymmetric.
        EXPECT_TRUE(compare_versions(*right, *left) > 0) << high << " > " << low;
    }
    EXPECT_TRUE(compare_versions(*parse_semantic_version("1.2.3-a.1+b"), *parse_semantic_version("1.2.3-a.1+b")) == 0);
}

TEST(SemanticVersion, NewerNeedsAReadableHigherVersion) {
    EXPECT_TRUE(is_newer_version("0.2.1", "0.2.0"));
    EXPECT_TRUE(is_newer_version("0.2.0+1", "0.2.0"));
    EXPECT_FALSE(is_newer_version("0.2.0", "0.2.0"));
    EXPECT_FALSE(is_newer_version("0.1.9", "0.2.0"));
    // A prerelease ranks below its release.
    EXPECT_FALSE(is_newer_version("0.2.0-rc.1", "0.2.0"));
    EXPECT_FALSE(is_newer_version("v9.0.0", "0.2.0"));
    EXPECT_FALSE(is_newer_version("9.0", "0.2.0"));
}

}  // namespace
}  // namespace pellora
