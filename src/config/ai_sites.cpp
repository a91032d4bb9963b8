/*
 * Converts site ids to and from their stored texts and JSON values, and serves rows of the
 * compiled-in site table. Parsing compares the text against each id's text in turn, and the JSON
 * readers check the value's type before parsing, so a non-string fails with a type message rather
 * than an unknown-variant one.
 */
#include "config/ai_sites.h"

#include <string>

#include "platform/json_errors.h"

namespace pellora {

std::vector<AiSiteId> default_ai_order() { return {DEFAULT_AI_ORDER.begin(), DEFAULT_AI_ORDER.end()}; }

std::string_view ai_site_id_text(AiSiteId id) { return AI_SITE_ID_TEXTS.at(static_cast<std::size_t>(id)); }

// Linear, exact comparison over every id; the failure message lists every known text.
Result<AiSiteId> parse_ai_site_id(std::string_view text) {
    for (AiSiteId id : ALL_AI_SITE_IDS) {
        if (ai_site_id_text(id) == text) return id;
    }
    return Error{unknown_variant_message(text, AI_SITE_ID_TEXTS)};
}

Result<AiSiteId> ai_site_id_from_json(const nlohmann::json& value) {
    if (!value.is_string()) return Error{invalid_type_message(value, "a string")};
    return parse_ai_site_id(value.get_ref<const std::string&>());
}

// Stops at the first element that fails and returns only that error; a repeated id is kept twice.
Result<std::vector<AiSiteId>> ai_site_ids_from_json(const nlohmann::json& value) {
    if (!value.is_array()) return Error{invalid_type_message(value, "a sequence")};
    std::vector<AiSiteId> ids;
    ids.reserve(value.size());
    for (const auto& element : value) {
        auto id = ai_site_id_from_json(element);
        RETURN_IF_ERROR(id);
        ids.push_back(id.value());
    }
    return ids;
}

std::vector<AiSite> ai_sites() { return {AI_SITE_TABLE.begin(), AI_SITE_TABLE.end()}; }

// Linear search over the table rows; the static_assert in the header guarantees a match.
const AiSite& ai_site(AiSiteId id) {
    for (const AiSite& site : AI_SITE_TABLE) {
        if (site.id == id) return site;
    }
    return AI_SITE_TABLE.front();  // unreachable: every id has a row
}

}  // namespace pellora
