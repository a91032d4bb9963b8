/*
 * Builds the address that checks a site: a fixed trace or generate_204 path on a known host for
 * three sites, and the site's own listed address for every other site.
 */
#include "mihomo/probes.h"

#include "config/ai_site_hosts.h"

namespace pellora {

std::string chatgpt_probe_url() { return "https://" + std::string(site_hosts::CHATGPT) + "/cdn-cgi/trace"; }

std::string site_probe_url(const AiSite& site) {
    switch (site.id) {
        case AiSiteId::Chatgpt: return chatgpt_probe_url();
        case AiSiteId::Gemini: return "https://" + std::string(site_hosts::GEMINI_PROBE_HOST) + "/generate_204";
        case AiSiteId::Grok: return "https://" + std::string(site_hosts::GROK) + "/cdn-cgi/trace";
        // The listed address is used as it stands.
        default: return std::string(site.url);
    }
}

}  // namespace pellora
