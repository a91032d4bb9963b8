#pragma once

#include <string>

#include "config/ai_sites.h"

// The addresses that show whether a site can be reached right now.
namespace pellora {

// "https://<ChatGPT host>/cdn-cgi/trace": the target of every node check.
std::string chatgpt_probe_url();
// ChatGPT and Grok: their host's "/cdn-cgi/trace"; Gemini: its provider's static host's "/generate_204"; any
// other site: its start page.
std::string site_probe_url(const AiSite& site);

}  // namespace pellora
