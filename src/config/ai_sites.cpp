#include "config/ai_sites.h"

#include <string>

#include "config/ai_site_hosts.h"
#include "platform/json_errors.h"

namespace pellora {
namespace {

constexpr std::array<std::string_view, 7> ID_TEXTS = {"chatgpt", "deepseek", "gemini", "grok",
                                                      "doubao",  "qwen",     "kimi"};

// Start pages: the site hosts with fixed paths. Kept as literals so the rows stay compile-time constants;
// the static_asserts below tie them to the host constants.
constexpr std::string_view DEEPSEEK_URL = "https://chat.deepseek.com/";
constexpr std::string_view DOUBAO_URL = "https://www.doubao.com/chat/";
constexpr std::string_view QWEN_URL = "https://www.tongyi.com/qianwen/";
constexpr std::string_view KIMI_URL = "https://www.kimi.com/zh";
constexpr std::string_view CHATGPT_URL = "https://chatgpt.com/";
constexpr std::string_view GEMINI_URL = "https://gemini.google.com/";
constexpr std::string_view GROK_URL = "https://grok.com/";

constexpr bool has_host(std::string_view url, std::string_view host) {
    constexpr std::string_view scheme = "https://";
    return url.substr(0, scheme.size()) == scheme && url.substr(scheme.size(), host.size()) == host &&
           url.substr(scheme.size() + host.size(), 1) == "/";
}
static_assert(has_host(DEEPSEEK_URL, site_hosts::DEEPSEEK));
static_assert(has_host(DOUBAO_URL, site_hosts::DOUBAO));
static_assert(has_host(QWEN_URL, site_hosts::QWEN));
static_assert(has_host(KIMI_URL, site_hosts::KIMI));
static_assert(has_host(CHATGPT_URL, site_hosts::CHATGPT));
static_assert(has_host(GEMINI_URL, site_hosts::GEMINI));
static_assert(has_host(GROK_URL, site_hosts::GROK));

constexpr std::array<AiSite, 7> SITE_TABLE = {{
    {"DeepSeek", "DS", DEEPSEEK_URL, AiSiteId::Deepseek, true},
    {"豆包", "豆", DOUBAO_URL, AiSiteId::Doubao, true},
    {"通义千问", "通", QWEN_URL, AiSiteId::Qwen, true},
    {"Kimi", "Kimi", KIMI_URL, AiSiteId::Kimi, true},
    {"ChatGPT", "GPT", CHATGPT_URL, AiSiteId::Chatgpt, false},
    {"Gemini", "Gem", GEMINI_URL, AiSiteId::Gemini, false},
    {"Grok", "Grok", GROK_URL, AiSiteId::Grok, false},
}};

}  // namespace

std::vector<AiSiteId> default_ai_order() { return {DEFAULT_AI_ORDER.begin(), DEFAULT_AI_ORDER.end()}; }

std::string_view ai_site_id_text(AiSiteId id) { return ID_TEXTS.at(static_cast<std::size_t>(id)); }

Result<AiSiteId> parse_ai_site_id(std::string_view text) {
    for (AiSiteId id : ALL_AI_SITE_IDS) {
        if (ai_site_id_text(id) == text) return id;
    }
    return Error{unknown_variant_message(text, ID_TEXTS)};
}

Result<AiSiteId> ai_site_id_from_json(const nlohmann::json& value) {
    if (!value.is_string()) return Error{invalid_type_message(value, "a string")};
    return parse_ai_site_id(value.get_ref<const std::string&>());
}

Result<std::vector<AiSiteId>> ai_site_ids_from_json(const nlohmann::json& value) {
    if (!value.is_array()) return Error{invalid_type_message(value, "a sequence")};
    std::vector<AiSiteId> ids;
    ids.reserve(value.size());
    for (const auto& element : value) {
        auto id = ai_site_id_from_json(element);
        if (!id) return std::move(id).take_error();
        ids.push_back(id.value());
    }
    return ids;
}

nlohmann::json ai_site_id_to_json(AiSiteId id) { return std::string(ai_site_id_text(id)); }

std::vector<AiSite> ai_sites() { return {SITE_TABLE.begin(), SITE_TABLE.end()}; }

const AiSite& ai_site(AiSiteId id) {
    for (const AiSite& site : SITE_TABLE) {
        if (site.id == id) return site;
    }
    return SITE_TABLE.front();  // unreachable: every id has a row
}

}  // namespace pellora
