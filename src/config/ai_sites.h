#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace pellora {

// The seven AI sites. The numeric value never leaves the process; outside it an id is always its lower-case text.
enum class AiSiteId : std::uint8_t { Chatgpt, Deepseek, Gemini, Grok, Doubao, Qwen, Kimi };

// Declaration order: the order in which reading errors list the ids.
inline constexpr std::array<AiSiteId, 7> ALL_AI_SITE_IDS = {
    AiSiteId::Chatgpt, AiSiteId::Deepseek, AiSiteId::Gemini, AiSiteId::Grok,
    AiSiteId::Doubao,  AiSiteId::Qwen,     AiSiteId::Kimi,
};

// The site dock's default order, also the row order of the site table.
inline constexpr std::array<AiSiteId, 7> DEFAULT_AI_ORDER = {
    AiSiteId::Deepseek, AiSiteId::Doubao, AiSiteId::Qwen, AiSiteId::Kimi,
    AiSiteId::Chatgpt,  AiSiteId::Gemini, AiSiteId::Grok,
};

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

// The JSON string of the id's text.
nlohmann::json ai_site_id_to_json(AiSiteId id);

// One row of the site table. The texts are compiled-in constants.
struct AiSite {
    std::string_view label;        // display name
    std::string_view short_label;  // for narrow places
    std::string_view url;          // the https start page
    AiSiteId id;
    bool direct;  // false: opened through the local proxy of the proxy core
};

// A fresh list of the seven rows in the default site order.
std::vector<AiSite> ai_sites();
// The row of one site.
const AiSite& ai_site(AiSiteId id);

}  // namespace pellora
