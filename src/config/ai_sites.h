#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "platform/result.h"
// AiSiteId, ALL_AI_SITE_IDS and their texts, generated at build time from the web UI's
// ui/native/native-contract.json.
#include "config/native_contract.h"

namespace pellora {

// One row of the site table. The texts are compiled-in constants.
struct AiSite {
    std::string_view label;        // display name
    std::string_view short_label;  // for narrow places
    std::string_view url;          // the https start page
    AiSiteId id;
    bool direct;  // false: opened through the local proxy of the proxy core
};

}  // namespace pellora

// AI_SITE_TABLE, generated at build time from the web UI's ui/sites/site-table.json.
#include "config/ai_site_table.h"

namespace pellora {

// The site dock's default order: the row order of the site table.
inline constexpr std::array<AiSiteId, ALL_AI_SITE_IDS.size()> DEFAULT_AI_ORDER = [] {
    static_assert(AI_SITE_TABLE.size() == ALL_AI_SITE_IDS.size(), "the site table has one row per site");
    std::array<AiSiteId, ALL_AI_SITE_IDS.size()> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = AI_SITE_TABLE[i].id;
    return order;
}();
static_assert(
    [] {
        for (AiSiteId id : ALL_AI_SITE_IDS) {
            int rows = 0;
            for (const AiSite& site : AI_SITE_TABLE) rows += site.id == id ? 1 : 0;
            if (rows != 1) return false;
        }
        return true;
    }(),
    "every site has exactly one row");

std::vector<AiSiteId> default_ai_order();

// "chatgpt", "deepseek", … exactly as stored in config.json and exchanged with the web UI.
std::string_view ai_site_id_text(AiSiteId id);

// Exact, case-sensitive match; anything else fails with
// "unknown variant `X`, expected one of `chatgpt`, `deepseek`, `gemini`, `grok`, `doubao`, `qwen`, `kimi`".
Result<AiSiteId> parse_ai_site_id(std::string_view text);

// For command arguments: a JSON string holding an id text; any other JSON value fails with an "invalid type" text.
Result<AiSiteId> ai_site_id_from_json(const nlohmann::json& value);
// A JSON array of id texts, element by element (repeats are not checked here).
Result<std::vector<AiSiteId>> ai_site_ids_from_json(const nlohmann::json& value);

// A fresh list of the seven rows in the default site order.
std::vector<AiSite> ai_sites();
// The row of one site.
const AiSite& ai_site(AiSiteId id);

}  // namespace pellora
