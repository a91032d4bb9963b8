#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "config/ai_sites.h"

namespace pellora {
namespace {

// The web UI carries its own copy of the site table; both must name the same sites, in the same order, with
// the same start addresses and routes.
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
}

}  // namespace
}  // namespace pellora
