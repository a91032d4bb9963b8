#pragma once

#include <array>
#include <string_view>

#include "config/ai_sites.h"

// Host names and domains of the seven AI sites and of their sign-in providers, one value per role, so every
// host test, proxy rule and probe names the same host. All lower case.
namespace pellora::site_hosts {

// The host of a site's start page, read from the site table, whose addresses are all "https://" host "/" path.
constexpr std::string_view start_page_host(AiSiteId id) {
    constexpr std::string_view scheme = "https://";
    for (const AiSite& site : AI_SITE_TABLE) {
        if (site.id != id || !site.url.starts_with(scheme)) continue;
        std::string_view rest = site.url.substr(scheme.size());
        std::size_t end = rest.find('/');
        return end == std::string_view::npos || end == 0 ? std::string_view() : rest.substr(0, end);
    }
    return {};
}
static_assert(
    [] {
        for (AiSiteId id : ALL_AI_SITE_IDS)
            if (start_page_host(id).empty()) return false;
        return true;
    }(),
    "every start page is https with a host and a path");

// Start-page hosts.
inline constexpr std::string_view DEEPSEEK = start_page_host(AiSiteId::Deepseek);
inline constexpr std::string_view DOUBAO = start_page_host(AiSiteId::Doubao);
inline constexpr std::string_view QWEN = start_page_host(AiSiteId::Qwen);
inline constexpr std::string_view KIMI = start_page_host(AiSiteId::Kimi);
inline constexpr std::string_view CHATGPT = start_page_host(AiSiteId::Chatgpt);
inline constexpr std::string_view GEMINI = start_page_host(AiSiteId::Gemini);
inline constexpr std::string_view GROK = start_page_host(AiSiteId::Grok);

// Qwen family: the Tongyi and the Qianwen brand domains, and the Tongyi host under the provider's cloud domain.
inline constexpr std::array<std::string_view, 2> QWEN_BRAND_DOMAINS = {"tongyi.com", "qianwen.com"};
inline constexpr std::string_view QWEN_CLOUD_HOST = "tongyi.aliyun.com";

// Kimi family: the site's domain and its maker's domain.
inline constexpr std::string_view KIMI_DOMAIN = "kimi.com";
inline constexpr std::string_view KIMI_MAKER_DOMAIN = "moonshot.cn";
inline constexpr std::array<std::string_view, 2> KIMI_FAMILY_DOMAINS = {KIMI_DOMAIN, KIMI_MAKER_DOMAIN};

// Grok family: the site's domain and its maker's domain.
inline constexpr std::string_view GROK_DOMAIN = "grok.com";
inline constexpr std::string_view GROK_MAKER_DOMAIN = "x.ai";
inline constexpr std::array<std::string_view, 2> GROK_FAMILY_DOMAINS = {GROK_DOMAIN, GROK_MAKER_DOMAIN};

// Grok sign-in hosts: under the maker's domain, under the Grok domain, under its encyclopedia domain and under
// its user-content domain.
inline constexpr std::array<std::string_view, 4> GROK_SIGN_IN_HOSTS = {
    "accounts.x.ai", "accounts.grok.com", "accounts.grokipedia.com", "accounts.grokusercontent.com"};

// X social network: its current and its former domain; the current domain is also its host.
inline constexpr std::string_view X_DOMAIN = "x.com";
inline constexpr std::string_view X_FORMER_DOMAIN = "twitter.com";
inline constexpr std::array<std::string_view, 2> X_SOCIAL_DOMAINS = {X_DOMAIN, X_FORMER_DOMAIN};
inline constexpr std::string_view X_HOST = X_DOMAIN;

// Google: the two leading labels of the sign-in host (followed by any Google country domain), the
// account-settings host and the YouTube accounts host.
inline constexpr std::string_view GOOGLE_SIGN_IN_PREFIX = "accounts.google.";
inline constexpr std::string_view GOOGLE_ACCOUNT_SETTINGS_HOST = "myaccount.google.com";
inline constexpr std::string_view YOUTUBE_ACCOUNTS_HOST = "accounts.youtube.com";

// Further sign-in hosts.
inline constexpr std::string_view OPENAI_SIGN_IN_HOST = "auth.openai.com";
inline constexpr std::string_view DOUBAO_LOGIN_HOST = "login.doubao.com";
inline constexpr std::string_view DOUBAO_PASSPORT_HOST = "passport.doubao.com";
inline constexpr std::string_view ALIYUN_PASSPORT_HOST = "passport.aliyun.com";
inline constexpr std::string_view APPLE_ID_HOST = "appleid.apple.com";
inline constexpr std::string_view MICROSOFT_LOGIN_HOST = "login.microsoftonline.com";

// The Gemini site host and the ChatGPT site domain (the base domain of its start page).
inline constexpr std::string_view GEMINI_SITE_HOST = GEMINI;
inline constexpr std::string_view CHATGPT_SITE_DOMAIN = "chatgpt.com";

// Proxy-rule domains of the proxy core's configuration.
// ChatGPT: its own domain, its provider's main domain, its static-asset domain, its user-content domain.
inline constexpr std::array<std::string_view, 4> CHATGPT_RULE_DOMAINS = {
    "chatgpt.com", "openai.com", "oaistatic.com", "oaiusercontent.com"};
// Gemini: the provider's main domain, API domain and static-content domain, and the Gemini site host.
inline constexpr std::array<std::string_view, 4> GEMINI_RULE_DOMAINS = {
    "google.com", "googleapis.com", "gstatic.com", "gemini.google.com"};
// Grok: its domain, its company's domain, the companion social network's domain.
inline constexpr std::array<std::string_view, 3> GROK_RULE_DOMAINS = {"grok.com", "x.ai", "x.com"};
// Direct sites. DeepSeek: its domain. Doubao: its domain, its cloud platform's domain, its image-delivery domain.
// Qwen: its cloud provider's main domain, the Qwen host under that provider, the Qwen site's own domain.
inline constexpr std::array<std::string_view, 1> DEEPSEEK_RULE_DOMAINS = {"deepseek.com"};
inline constexpr std::array<std::string_view, 3> DOUBAO_RULE_DOMAINS = {"doubao.com", "volces.com", "byteimg.com"};
inline constexpr std::array<std::string_view, 3> QWEN_RULE_DOMAINS = {"aliyun.com", "tongyi.aliyun.com", "tongyi.com"};

// A static-content host of Gemini's provider that answers "/generate_204" with an empty success.
inline constexpr std::string_view GEMINI_PROBE_HOST = "www.gstatic.com";

}  // namespace pellora::site_hosts
