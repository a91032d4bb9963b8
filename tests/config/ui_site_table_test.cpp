#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "config/ai_site_hosts.h"
#include "config/ai_sites.h"

namespace pellora {
namespace {

// The native table is generated from the web UI's site-table.json: both name the same sites, in the same order,
// with the same start addresses and routes, and the start-page host constants are the hosts of those addresses.
TEST(UiSiteTable, AgreesWithTheNativeTable) {
    std::ifstream file(std::string(PELLORA_SOURCE_DIR) + "/ui/sites/site-table.json");
    ASSERT_TRUE(file.good());
    nlohmann::json rows = nlohmann::json::parse(file);
    std::vector<AiSite> sites = ai_sites();
    ASSERT_EQ(rows.size(), sites.size());
    for (std::size_t i = 0; i < sites.size(); ++i) {
        SCOPED_TRACE(rows[i].dump());
        EXPECT_EQ(rows[i].at("id").get<std::string>(), ai_site_id_text(sites[i].id));
        EXPECT_EQ(rows[i].at("label").get<std::string>(), sites[i].label);
        EXPECT_EQ(rows[i].at("shortLabel").get<std::string>(), sites[i].short_label);
        EXPECT_EQ(rows[i].at("url").get<std::string>(), sites[i].url);
        EXPECT_EQ(rows[i].at("route").get<std::string>(), sites[i].direct ? "direct" : "proxy");
    }
    const std::pair<std::string_view, std::string_view> hosts[] = {
        {"deepseek", site_hosts::DEEPSEEK}, {"doubao", site_hosts::DOUBAO},   {"qwen", site_hosts::QWEN},
        {"kimi", site_hosts::KIMI},         {"chatgpt", site_hosts::CHATGPT}, {"gemini", site_hosts::GEMINI},
        {"grok", site_hosts::GROK},
    };
    for (const auto& [id, host] : hosts) {
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&, id = id](const nlohmann::json& each) { return each["id"] == id; });
        ASSERT_NE(row, rows.end()) << id;
        EXPECT_EQ("https://" + std::string(host) + "/", row->at("url").get<std::string>().substr(0, host.size() + 9))
            << id;
    }
    EXPECT_EQ(site_hosts::GEMINI_SITE_HOST, site_hosts::GEMINI);
}

}  // namespace
}  // namespace pellora
