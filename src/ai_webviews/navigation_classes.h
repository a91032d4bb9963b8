#pragma once

#include <string>
#include <string_view>

#include "ai_webviews/parsed_url.h"
#include "platform/page_policy.h"

namespace pellora {

// Which sites an address belongs to, judged by host alone. Hosts are folded to ASCII lower case here and then
// compared byte for byte; a host ending in a dot matches no family.

// The text after the second-to-last dot; a host with one dot or none is its own base domain.
std::string_view host_base_domain(std::string_view host);

bool is_qwen_host(std::string_view host);
bool is_kimi_host(std::string_view host);
bool is_grok_host(std::string_view host);
bool is_grok_auth_host(std::string_view host);
// The site is in the Grok family and the target is under the maker's domain, an X social domain, or is a Grok
// sign-in host.
bool is_grok_companion_host(std::string_view site_host, std::string_view target_host);
bool is_google_account_host(std::string_view host);
bool is_auth_host(std::string_view host);

// Whether `target` must leave the view, judged against the view's creation address.
bool is_external_target(const ParsedUrl& start, const ParsedUrl& target);
// Whether a sign-in pop-up showing `page` has come back to the site of `start`.
bool is_auth_return_url(const ParsedUrl& start, const ParsedUrl& page);

// Whether the sign-in window may show `page`: a sign-in host, or the site's page it comes back to. Other pages
// of the site's family are not for a window that looks like a sign-in.
bool may_show_in_sign_in_window(const ParsedUrl& start, const ParsedUrl& page);

// What a page's request for a new window turns into.
enum class NewWindowClass { NavigateInView = 0, AuthPopup = 1, LinkRelay = 2, SystemBrowser = 3 };
NewWindowClass classify_new_window(const ParsedUrl& start, const ParsedUrl& target);

// The path of an address: for web addresses the part after the authority, before "?" and "#".
std::string_view url_path(const ParsedUrl& url);

// Only these schemes are ever handed from a page to the desktop's handlers; everything else stays in the
// program.
bool may_leave_for_system(const ParsedUrl& url);

// Schemes of documents that live inside the page itself (blank frames, inline and generated content). Frames
// load them freely; they never leave the program.
bool is_in_page_scheme(std::string_view scheme);

// The schemes of the pages a view shows itself.
bool is_web_scheme(std::string_view scheme);

// What a view or its sign-in window does with a navigation of its pages, judged by the address alone.
enum class NavigationClass {
    Load,           // the navigation goes on
    Refuse,         // a download card's action address, which never loads
    HandToDesktop,  // the address leaves for the desktop, which drops what it does not open
    MoveToView,     // a page of the site's family the sign-in window does not show: the view loads it instead
};

// At the request, in every frame: web and in-page documents go on, the card's action addresses never load, and
// any other scheme leaves. At the response the top-level page is judged again: the site, its family and the
// sign-in hosts stay, everything else leaves.
NavigationClass classify_navigation(const ParsedUrl& start, const ParsedUrl& target, NavigationStage stage);
// The same in the sign-in window, except that its top-level page is a sign-in page, the site's return page or an
// address that leaves; another page of the site's family, which would look like a sign-in there, moves to the view.
NavigationClass classify_sign_in_window_navigation(const ParsedUrl& start, const ParsedUrl& target,
                                                   NavigationStage stage);

// What the sign-in window does with its document at `page`: shows a sign-in page, goes out of sight on the site's
// return page, which its opener can script, and closes on anything else.
PopupPage sign_in_window_page(const ParsedUrl& start, const ParsedUrl& page);

// Whether the sign-in window of the ChatGPT site is on Google's own sign-in host, whose last page the site's
// recovery script watches.
bool needs_google_sign_in_recovery(const ParsedUrl& start, const ParsedUrl& page);

}  // namespace pellora
