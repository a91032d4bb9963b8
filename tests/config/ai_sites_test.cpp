/*
 * Checks the AI site identifiers and the site table. Each id writes its text and parses back, and
 * parsing accepts only the exact lower-case text. Non-string JSON fails with a type message, and
 * lists fail on their first bad element. The table follows the default order, with the rows marked
 * direct ahead of the rest.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "config/ai_sites.h"

namespace pellora {
namespace {

// Every unknown-text error ends with this list of accepted ids in backticks.
const char* const UNKNOWN_TAIL = ", expected one of `chatgpt`, `deepseek`, `gemini`, `grok`, `doubao`, `qwen`, `kimi`";

TEST(AiSiteIds, EveryIdWritesItsTextAndReadsBack) {
    const std::pair<AiSiteId, std::string_view> expected[] = {
        {AiSiteId::Chatgpt, "chatgpt"}, {AiSiteId::Deepseek, "deepseek"}, {AiSiteId::Gemini, "gemini"},
        {AiSiteId::Grok, "grok"},       {AiSiteId::Doubao, "doubao"},     {AiSiteId::Qwen, "qwen"},
        {AiSiteId::Kimi, "kimi"},
    };
    // The JSON string form is parsed, so the text round trip goes through the same path as a
    // settings file.
    for (const auto& [id, text] : expected) {
        EXPECT_EQ(ai_site_id_text(id), text);
        auto parsed = ai_site_id_from_json(nlohmann::json(text));
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(parsed.value(), id);
    }
}

TEST(AiSiteIds, OnlyTheExactTextIsAnId) {
    // Letter case, surrounding blanks, a trailing newline and the empty text all fail, and the
    // message quotes the text as given.
    for (std::string_view text : {"Kimi", "GPT", "ChatGPT", " chatgpt", "chatgpt ", "", "deepseek\n"}) {
        auto parsed = parse_ai_site_id(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error(), "unknown variant `" + std::string(text) + "`" + UNKNOWN_TAIL);
    }
}

TEST(AiSiteIds, NonStringJsonIsAnInvalidTypeNeverADefault) {
    // Each JSON kind other than a string gives its own "invalid type" message, naming the value as
    // well when it is a scalar.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {1, "invalid type: integer `1`, expected a string"},
        {true, "invalid type: boolean `true`, expected a string"},
        {nullptr, "invalid type: null, expected a string"},
        {nlohmann::json::array({"kimi"}), "invalid type: sequence, expected a string"},
        {nlohmann::json::object({{"kimi", nullptr}}), "invalid type: map, expected a string"},
    };
    for (const auto& [value, message] : cases) {
        auto parsed = ai_site_id_from_json(value);
        ASSERT_FALSE(parsed.ok()) << value.dump();
        EXPECT_EQ(parsed.error(), message);
    }
}

TEST(AiSiteIds, ListsAreReadElementByElement) {
    // Repeated ids are kept as given, in order.
    auto ids = ai_site_ids_from_json(nlohmann::json::array({"grok", "grok", "kimi"}));
    ASSERT_TRUE(ids.ok());
    EXPECT_EQ(ids.value(), (std::vector<AiSiteId>{AiSiteId::Grok, AiSiteId::Grok, AiSiteId::Kimi}));
    auto bad = ai_site_ids_from_json(nlohmann::json::array({"grok", "GPT"}));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), std::string("unknown variant `GPT`") + UNKNOWN_TAIL);
    // A JSON string where a list is expected fails.
    EXPECT_FALSE(ai_site_ids_from_json("grok").ok());
}

TEST(AiSiteTable, RowsFollowTheDefaultOrder) {
    std::vector<AiSite> sites = ai_sites();
    ASSERT_EQ(sites.size(), 7u);
    // Row i must hold the id at position i of DEFAULT_AI_ORDER, and default_ai_order() must be a
    // copy of that same array.
    for (std::size_t i = 0; i < sites.size(); ++i) EXPECT_EQ(sites[i].id, DEFAULT_AI_ORDER[i]);
    EXPECT_EQ(default_ai_order(), std::vector<AiSiteId>(DEFAULT_AI_ORDER.begin(), DEFAULT_AI_ORDER.end()));
    EXPECT_EQ(DEFAULT_AI_ORDER[0], AiSiteId::Deepseek);
    EXPECT_EQ(DEFAULT_AI_ORDER[6], AiSiteId::Grok);
}

TEST(AiSiteTable, EverySiteHasItsOwnRowAndTheProxiedSitesComeLast) {
    std::vector<AiSite> sites = ai_sites();
    for (const AiSite& site : sites) EXPECT_EQ(ai_site(site.id).url, site.url);
    // find_if returns the first row not marked direct; the expected id there, and no direct row
    // after it, show the direct rows form a leading block.
    auto first_proxied = std::find_if(sites.begin(), sites.end(), [](const AiSite& site) { return !site.direct; });
    EXPECT_EQ(first_proxied->id, AiSiteId::Chatgpt);
    EXPECT_TRUE(std::none_of(first_proxied, sites.end(), [](const AiSite& site) { return site.direct; }));
}

}  // namespace
}  // namespace pellora
