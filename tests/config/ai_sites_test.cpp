#include <gtest/gtest.h>

#include "config/ai_site_hosts.h"
#include "config/ai_sites.h"

namespace pellora {
namespace {

const char* const UNKNOWN_TAIL = ", expected one of `chatgpt`, `deepseek`, `gemini`, `grok`, `doubao`, `qwen`, `kimi`";

TEST(AiSiteIds, EveryIdWritesItsTextAndReadsBack) {
    const std::pair<AiSiteId, std::string_view> expected[] = {
        {AiSiteId::Chatgpt, "chatgpt"}, {AiSiteId::Deepseek, "deepseek"}, {AiSiteId::Gemini, "gemini"},
        {AiSiteId::Grok, "grok"},       {AiSiteId::Doubao, "doubao"},     {AiSiteId::Qwen, "qwen"},
        {AiSiteId::Kimi, "kimi"},
    };
    for (const auto& [id, text] : expected) {
        EXPECT_EQ(ai_site_id_text(id), text);
        EXPECT_EQ(ai_site_id_to_json(id).dump(), "\"" + std::string(text) + "\"");
        auto parsed = ai_site_id_from_json(ai_site_id_to_json(id));
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(parsed.value(), id);
    }
}

TEST(AiSiteIds, OnlyTheExactTextIsAnId) {
    for (std::string_view text : {"Kimi", "GPT", "ChatGPT", " chatgpt", "chatgpt ", "", "deepseek\n"}) {
        auto parsed = parse_ai_site_id(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error(), "unknown variant `" + std::string(text) + "`" + UNKNOWN_TAIL);
    }
}

TEST(AiSiteIds, NonStringJsonIsAnInvalidTypeNeverADefault) {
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
    auto ids = ai_site_ids_from_json(nlohmann::json::array({"grok", "grok", "kimi"}));
    ASSERT_TRUE(ids.ok());
    EXPECT_EQ(ids.value(), (std::vector<AiSiteId>{AiSiteId::Grok, AiSiteId::Grok, AiSiteId::Kimi}));
    auto bad = ai_site_ids_from_json(nlohmann::json::array({"grok", "GPT"}));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), std::string("unknown variant `GPT`") + UNKNOWN_TAIL);
    EXPECT_FALSE(ai_site_ids_from_json("grok").ok());
}

TEST(AiSiteTable, RowsFollowTheDefaultOrder) {
    std::vector<AiSite> sites = ai_sites();
    ASSERT_EQ(sites.size(), 7u);
    for (std::size_t i = 0; i < sites.size(); ++i) EXPECT_EQ(sites[i].id, DEFAULT_AI_ORDER[i]);
    EXPECT_EQ(default_ai_order(), std::vector<AiSiteId>(DEFAULT_AI_ORDER.begin(), DEFAULT_AI_ORDER.end()));
    EXPECT_EQ(DEFAULT_AI_ORDER[0], AiSiteId::Deepseek);
    EXPECT_EQ(DEFAULT_AI_ORDER[6], AiSiteId::Grok);
}

TEST(AiSiteTable, RowsHoldTheirLabelsAddressesAndRoutes) {
    struct Row {
        AiSiteId id;
        std::string_view label, short_label, url;
        bool direct;
    };
    const Row expected[] = {
        {AiSiteId::Deepseek, "DeepSeek", "DS", "https://chat.deepseek.com/", true},
        {AiSiteId::Doubao, "豆包", "豆", "https://www.doubao.com/chat/", true},
        {AiSiteId::Qwen, "通义千问", "通", "https://www.tongyi.com/qianwen/", true},
        {AiSiteId::Kimi, "Kimi", "Kimi", "https://www.kimi.com/zh", true},
        {AiSiteId::Chatgpt, "ChatGPT", "GPT", "https://chatgpt.com/", false},
        {AiSiteId::Gemini, "Gemini", "Gem", "https://gemini.google.com/", false},
        {AiSiteId::Grok, "Grok", "Grok", "https://grok.com/", false},
    };
    std::vector<AiSite> sites = ai_sites();
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(sites[i].id, expected[i].id);
        EXPECT_EQ(sites[i].label, expected[i].label);
        EXPECT_EQ(sites[i].short_label, expected[i].short_label);
        EXPECT_EQ(sites[i].url, expected[i].url);
        EXPECT_EQ(sites[i].direct, expected[i].direct);
        EXPECT_EQ(ai_site(expected[i].id).url, expected[i].url);
    }
    auto first_proxied = std::find_if(sites.begin(), sites.end(), [](const AiSite& site) { return !site.direct; });
    EXPECT_EQ(first_proxied->id, AiSiteId::Chatgpt);
}

TEST(AiSiteHosts, StartPagesUseTheHostConstants) {
    EXPECT_EQ(ai_site(AiSiteId::Chatgpt).url, "https://" + std::string(site_hosts::CHATGPT) + "/");
    EXPECT_EQ(ai_site(AiSiteId::Grok).url, "https://" + std::string(site_hosts::GROK) + "/");
    EXPECT_EQ(site_hosts::GEMINI_SITE_HOST, site_hosts::GEMINI);
}

}  // namespace
}  // namespace pellora
