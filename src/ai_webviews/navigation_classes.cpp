/*
 * Decides where an AI view's navigations and new windows go: load in the view, open a sign-in
 * popup, move back to the view, hand to the desktop, or refuse. Host tests lower the ASCII case
 * and compare against the site_hosts lists, mostly by base domain, meaning the last two
 * dot-separated labels. is_external_target, is_auth_host and is_auth_return_url are the building
 * blocks. classify_navigation, classify_new_window and the sign-in window functions combine them,
 * and classify_navigation refuses card action addresses before it checks anything else.
 */
#include "ai_webviews/navigation_classes.h"

#include <algorithm>

#include "ai_webviews/download_overlay.h"
#include "config/ai_site_hosts.h"
#include "platform/ascii_text.h"

namespace pellora {
namespace {

namespace hosts = site_hosts;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <class List>
bool contains(const List& list, std::string_view value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Only a proper subdomain counts. "a.example.com" is below "example.com", but "badexample.com" and
// "example.com" itself are not, because the byte before the suffix must be a dot.
bool is_below(std::string_view host, std::string_view parent) {
    return host.size() > parent.size() && host.ends_with(parent) && host[host.size() - parent.size() - 1] == '.';
}

bool is_two_letters(std::string_view text) {
    return text.size() == 2 && is_ascii_letter(text[0]) && is_ascii_letter(text[1]);
}

}  // namespace

// Example: "chat.example.com" gives "example.com". A host with one dot, with no dot or with only a
// leading dot comes back whole.
std::string_view host_base_domain(std::string_view host) {
    auto last = host.rfind('.');
    if (last == std::string_view::npos || last == 0) return host;
    auto second = host.rfind('.', last - 1);
    if (second == std::string_view::npos) return host;
    return host.substr(second + 1);
}

// Qwen brand hosts count by base domain, and the cloud host counts only as itself or a subdomain,
// so both shapes fall into one family.
bool is_qwen_host(std::string_view host) {
    const std::string folded = ascii_lowercase(host);
    return contains(hosts::QWEN_BRAND_DOMAINS, host_base_domain(folded)) || folded == hosts::QWEN_CLOUD_HOST ||
           is_below(folded, hosts::QWEN_CLOUD_HOST);
}

bool is_kimi_host(std::string_view host) {
    return contains(hosts::KIMI_FAMILY_DOMAINS, host_base_domain(ascii_lowercase(host)));
}

bool is_grok_host(std::string_view host) {
    return contains(hosts::GROK_FAMILY_DOMAINS, host_base_domain(ascii_lowercase(host)));
}

bool is_grok_auth_host(std::string_view host) { return contains(hosts::GROK_SIGN_IN_HOSTS, ascii_lowercase(host)); }

// For a Grok site, the companions are anything under the maker domain or an X social domain, plus
// the Grok sign-in hosts. For any other site nothing is a companion.
bool is_grok_companion_host(std::string_view site_host, std::string_view target_host) {
    if (!is_grok_host(site_host)) return false;
    const std::string target = ascii_lowercase(target_host);
    const std::string_view base = host_base_domain(target);
    return base == hosts::GROK_MAKER_DOMAIN || contains(hosts::X_SOCIAL_DOMAINS, base) || is_grok_auth_host(target);
}

bool is_google_account_host(std::string_view host) {
    const std::string folded = ascii_lowercase(host);
    if (folded == hosts::GOOGLE_ACCOUNT_SETTINGS_HOST || folded == hosts::YOUTUBE_ACCOUNTS_HOST) return true;
    // After the sign-in prefix, the rest must be "com", two ASCII letters, or "com" or "co"
    // followed by a dot and two letters. So "co.jp" and "com.au" pass, while "net" and "co.j" do
    // not.
    if (!folded.starts_with(hosts::GOOGLE_SIGN_IN_PREFIX)) return false;
    std::string_view rest = std::string_view(folded).substr(hosts::GOOGLE_SIGN_IN_PREFIX.size());
    if (rest == "com" || is_two_letters(rest)) return true;
    auto dot = rest.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view first = rest.substr(0, dot);
    return (first == "com" || first == "co") && is_two_letters(rest.substr(dot + 1));
}

bool is_auth_host(std::string_view host) {
    static constexpr std::string_view exact[] = {hosts::X_HOST,
                                                 hosts::OPENAI_SIGN_IN_HOST,
                                                 hosts::DOUBAO_LOGIN_HOST,
                                                 hosts::DOUBAO_PASSPORT_HOST,
                                                 hosts::ALIYUN_PASSPORT_HOST,
                                                 hosts::APPLE_ID_HOST,
                                                 hosts::MICROSOFT_LOGIN_HOST};
    return is_google_account_host(host) || contains(exact, ascii_lowercase(host));
}

bool is_external_target(const ParsedUrl& start, const ParsedUrl& target) {
    // Any scheme other than http and https is external, and so is a target or start that has no
    // host.
    if (target.scheme != "http" && target.scheme != "https") return true;
    if (target.host.empty() || start.host.empty()) return true;
    const std::string site = ascii_lowercase(start.host);
    const std::string other = ascii_lowercase(target.host);
    // These targets stay: the same host, a subdomain of the site, a shared base domain, the Qwen
    // and Kimi families and Grok companions. Of the hosts that remain, only sign-in hosts stay and
    // all others leave.
    if (site == other || is_below(other, site)) return false;
    if (host_base_domain(site) == host_base_domain(other)) return false;
    if (is_qwen_host(site) && is_qwen_host(other)) return false;
    if (is_kimi_host(site) && is_kimi_host(other)) return false;
    if (is_grok_companion_host(site, other)) return false;
    return !is_auth_host(other);
}

bool is_auth_return_url(const ParsedUrl& start, const ParsedUrl& page) {
    if (start.host.empty() || page.host.empty()) return false;
    const std::string site = ascii_lowercase(start.host);
    const std::string other = ascii_lowercase(page.host);
    // Grok sign-in hosts are ruled out before the same-site test, so for a Grok site they never
    // count as the return, even when they sit under the site's host.
    if (is_grok_host(site) && is_grok_auth_host(other)) return false;
    if (site == other || is_below(other, site)) return true;
    if (is_qwen_host(site) && is_qwen_host(other)) return true;
    if (is_kimi_host(site) && is_kimi_host(other)) return true;
    if (is_grok_host(site) && host_base_domain(other) == hosts::GROK_MAKER_DOMAIN) {
        // Walks the path's slash-separated segments. "/oauth/Callback/x" yields "", "oauth" and
        // then "Callback", which matches ignoring case and returns true.
        std::string_view path = url_path(page);
        while (!path.empty()) {
            auto slash = path.find('/');
            std::string_view segment = path.substr(0, slash);
            if (equals_ignoring_ascii_case(segment, "callback")) return true;
            if (slash == std::string_view::npos) break;
            path.remove_prefix(slash + 1);
        }
    }
    return site == hosts::GEMINI_SITE_HOST && other == hosts::GOOGLE_ACCOUNT_SETTINGS_HOST;
}

bool may_show_in_sign_in_window(const ParsedUrl& start, const ParsedUrl& page) {
    if (page.scheme != "http" && page.scheme != "https") return false;
    // Sign-in hosts are always shown, and the Grok sign-in hosts are also shown when the window
    // was opened from a Grok site.
    if (is_auth_host(page.host) || (is_grok_host(start.host) && is_grok_auth_host(page.host))) return true;
    return is_auth_return_url(start, page);
}

NewWindowClass classify_new_window(const ParsedUrl& start, const ParsedUrl& target) {
    // about:blank opened from a ChatGPT site is a class of its own. url_path of "about:blank" is
    // "blank", compared ignoring case.
    if (!start.host.empty() && host_base_domain(ascii_lowercase(start.host)) == hosts::CHATGPT_SITE_DOMAIN &&
        target.scheme == "about" && equals_ignoring_ascii_case(url_path(target), "blank"))
        return NewWindowClass::LinkRelay;
    if (!target.host.empty()) {
        const std::string host = ascii_lowercase(target.host);
        // Google account, X, Apple ID and Microsoft sign-in hosts open a popup from any site. This
        // is checked before is_external_target, which would keep them in the view as
        // NavigateInView.
        if (is_google_account_host(host) || host == hosts::X_HOST || host == hosts::APPLE_ID_HOST ||
            host == hosts::MICROSOFT_LOGIN_HOST)
            return NewWindowClass::AuthPopup;
        if (!start.host.empty() && is_grok_companion_host(start.host, host)) return NewWindowClass::AuthPopup;
    }
    return is_external_target(start, target) ? NewWindowClass::SystemBrowser : NewWindowClass::NavigateInView;
}

std::string_view url_path(const ParsedUrl& url) {
    std::string_view text = url.text;
    if (text.size() <= url.scheme.size() || text[url.scheme.size()] != ':') return {};
    text.remove_prefix(url.scheme.size() + 1);
    if (text.starts_with("//")) {
        auto path_start = text.find_first_of("/?#", 2);
        if (path_start == std::string_view::npos) return {};
        text.remove_prefix(path_start);
    }
    return text.substr(0, text.find_first_of("?#"));
}

bool may_leave_for_system(const ParsedUrl& url) {
    // Only mailto, or http and https with a host, may be handed to the system.
    return url.scheme == "mailto" || ((url.scheme == "http" || url.scheme == "https") && !url.host.empty());
}

bool is_in_page_scheme(std::string_view scheme) { return scheme == "about" || scheme == "data" || scheme == "blob"; }

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

NavigationClass classify_navigation(const ParsedUrl& start, const ParsedUrl& target, NavigationStage stage) {
    if (classify_overlay_url(target)) return NavigationClass::Refuse;
    // At the request stage only the scheme decides, so any web or in-page address loads. Later
    // stages apply is_external_target to the host.
    const bool stays = stage == NavigationStage::Request
                           ? is_web_scheme(target.scheme) || is_in_page_scheme(target.scheme)
                           : !is_external_target(start, target);
    return stays ? NavigationClass::Load : NavigationClass::HandToDesktop;
}

NavigationClass classify_sign_in_window_navigation(const ParsedUrl& start, const ParsedUrl& target,
                                                   NavigationStage stage) {
    // Past the request stage, a page of the site that this window may not show moves to the view.
    // External pages, and every page at the request stage, fall through to the view's own rules.
    if (stage != NavigationStage::Request && !may_show_in_sign_in_window(start, target) &&
        !is_external_target(start, target))
        return NavigationClass::MoveToView;
    return classify_navigation(start, target, stage);
}

PopupPage sign_in_window_page(const ParsedUrl& start, const ParsedUrl& page) {
    if (!may_show_in_sign_in_window(start, page)) return PopupPage::Close;
    // A return address hides the window, other sign-in pages show it, and anything else closes it.
    return is_auth_return_url(start, page) ? PopupPage::Hide : PopupPage::Show;
}

bool needs_google_sign_in_recovery(const ParsedUrl& start, const ParsedUrl& page) {
    // The start host is compared as given, without case folding, and the page host must equal the
    // prefix followed by "com" exactly.
    const std::string google_sign_in_host = std::string(hosts::GOOGLE_SIGN_IN_PREFIX) + "com";
    return host_base_domain(start.host) == hosts::CHATGPT_SITE_DOMAIN && page.host == google_sign_in_host;
}

}  // namespace pellora
