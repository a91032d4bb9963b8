/*
 * Table-driven tests of the helpers that decide where a view's navigations and new windows go and
 * what the sign-in window shows. They also cover how download-overlay addresses, accents and
 * script arguments are built, where an auth popup is placed, and what a mailto address keeps when
 * handed to the desktop. Each test lists cases and runs every one through a single function,
 * printing the addresses when a case fails. Addresses go through the local url helper, so a text
 * that does not parse is reported without stopping the remaining cases.
 */
#include "ai_webviews/navigation_classes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tuple>

#include "ai_webviews/desktop_handoff.h"
#include "ai_webviews/download_overlay.h"
#include "ai_webviews/page_scripts.h"
#include "shell/popup_geometry.h"

namespace pellora {
namespace {

// Records a non-fatal failure naming the text when parse_url rejects it, and returns a default
// ParsedUrl so the calling case still runs to its comparison.
ParsedUrl url(const std::string& text) {
    auto parsed = parse_url(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? parsed.value() : ParsedUrl{};
}

// Start addresses of the views that the cases below run against.
constexpr const char* chatgpt = "https://chatgpt.com/";
constexpr const char* deepseek = "https://chat.deepseek.com/";
constexpr const char* gemini = "https://gemini.google.com/";
constexpr const char* grok = "https://grok.com/";
constexpr const char* qwen = "https://www.tongyi.com/qianwen/";
constexpr const char* kimi = "https://www.kimi.com/zh";
constexpr const char* doubao = "https://www.doubao.com/chat/";

TEST(NavigationRules, BaseDomainIsTheLastTwoLabels) {
    const std::pair<std::string, std::string> cases[] = {
        {"chat.deepseek.com", "deepseek.com"},
        {"kimi.com", "kimi.com"},
        {"localhost", "localhost"},
        {"a.b.c.d", "c.d"},
        {"www.kimi.com.", "com."},
        {".com", ".com"},
    };
    // ".com" has the labels "" and "com", so its last two labels are the whole name.
    for (const auto& [host, base] : cases) EXPECT_EQ(host_base_domain(host), base) << host;
}

// Each case gives the view's start address, a target and whether that target opens outside the
// view.
TEST(NavigationRules, ExternalTargetsFollowTheSiteFamiliesAndSignInHosts) {
    struct Case {
        const char* start;
        const char* target;
        bool external;
    };
    // Host comparison ignores case and port. After "accounts.google." the cases accept com, a
    // two-letter label, or co/com followed by a two-letter label, and reject anything longer,
    // other second labels and non-letters.
    const Case cases[] = {
        // Anything but the web leaves the view.
        {deepseek, "mailto:someone@example.com", true},
        {deepseek, "data:text/html,hello", true},
        {deepseek, "about:blank", true},
        {deepseek, "blob:https://chat.deepseek.com/1234", true},
        {deepseek, "file:///etc/passwd", true},
        // The site itself, its subdomains, its siblings under the same base domain, any port.
        {deepseek, "https://chat.deepseek.com/a/chat", false},
        {deepseek, "https://a.chat.deepseek.com/", false},
        {deepseek, "https://cdn.deepseek.com/x", false},
        {deepseek, "https://chat.deepseek.com:8443/x", false},
        {deepseek, "http://CHAT.DeepSeek.com/", false},
        {deepseek, "https://example.com/", true},
        // Sign-in hosts stay inside every view.
        {deepseek, "https://x.com/i/flow/login", false},
        {doubao, "https://appleid.apple.com/auth", false},
        {kimi, "https://login.microsoftonline.com/common", false},
        {qwen, "https://auth.openai.com/", false},
        {chatgpt, "https://login.doubao.com/", false},
        {chatgpt, "https://passport.doubao.com/", false},
        {chatgpt, "https://passport.aliyun.com/", false},
        {chatgpt, "https://myaccount.google.com/", false},
        {chatgpt, "https://accounts.youtube.com/", false},
        // The Google sign-in host under any country domain, and nothing else after its two labels.
        {chatgpt, "https://accounts.google.com/o/oauth2", false},
        {chatgpt, "https://ACCOUNTS.GOOGLE.COM/", false},
        {chatgpt, "https://accounts.google.de/", false},
        {chatgpt, "https://accounts.google.com.hk/", false},
        {chatgpt, "https://accounts.google.co.jp/", false},
        {chatgpt, "https://accounts.google.xyz/", true},
        {chatgpt, "https://accounts.google.c0/", true},
        {chatgpt, "https://accounts.google.co.uk.example/", true},
        {chatgpt, "https://accounts.google.org.uk/", true},
        {chatgpt, "https://www.google.com/", true},
        // Qwen: two brand domains and the Tongyi host under the cloud domain are one site.
        {qwen, "https://www.qianwen.com/", false},
        {qwen, "https://tongyi.aliyun.com/", false},
        {qwen, "https://a.tongyi.aliyun.com/", false},
        {qwen, "https://www.aliyun.com/", true},
        // Kimi: the site's and its maker's domain.
        {kimi, "https://moonshot.cn/", false},
        {kimi, "https://kimi.moonshot.cn/", false},
        {kimi, "https://example.cn/", true},
        {kimi, "https://moonshot.cn./", true},
        // Grok: its maker's domain, the two X domains and the four Grok sign-in hosts.
        {grok, "https://x.ai/", false},
        {grok, "https://twitter.com/", false},
        {grok, "https://api.x.com/", false},
        {grok, "https://accounts.grokipedia.com/", false},
        {grok, "https://accounts.grokusercontent.com/", false},
        {grok, "https://grokipedia.com/", true},
        // Only for the Grok view.
        {deepseek, "https://x.ai/", true},
        {deepseek, "https://twitter.com/", true},
        // No host on the start address: everything leaves.
        {"about:blank", "https://chat.deepseek.com/", true},
    };
    // The last case shows that a start address without a host makes every target external.
    for (const auto& c : cases)
        EXPECT_EQ(is_external_target(url(c.start), url(c.target)), c.external) << c.start << " -> " << c.target;
}

// A page counts as the return from sign-in when it is on the site's host or below it, or on one of
// some views' family domains. Unlike the external-target rule, a sibling under the same base
// domain does not count.
TEST(NavigationRules, SignInReturnsAreRecognised) {
    struct Case {
        const char* start;
        const char* page;
        bool returned;
    };
    // For the Grok view the cases want an exact path segment "callback" in any case, never on its
    // sign-in hosts, and "callbacks" or a bare maker page is no return.
    const Case cases[] = {
        {chatgpt, "https://chatgpt.com/api/auth/callback/google", true},
        {chatgpt, "https://auth.chatgpt.com/x", true},
        {chatgpt, "https://auth.openai.com/", false},
        {chatgpt, "https://accounts.google.com/", false},
        {qwen, "https://www.qianwen.com/", true},
        {kimi, "https://moonshot.cn/", true},
        // No base-domain rule: a sibling that is not below the site host is no return.
        {deepseek, "https://cdn.deepseek.com/", false},
        // Grok: never while on its sign-in hosts, even on a callback path; a callback segment under the maker.
        {grok, "https://accounts.x.ai/callback", false},
        {grok, "https://accounts.grok.com/", false},
        {grok, "https://x.ai/auth/CallBack?code=1", true},
        {grok, "https://auth.x.ai/callback/", true},
        {grok, "https://x.ai/auth/callbacks", false},
        {grok, "https://x.ai/", false},
        {grok, "https://grok.com/chat", true},
        // Gemini: the account-settings host, and no other Google host.
        {gemini, "https://myaccount.google.com/", true},
        {gemini, "https://accounts.google.com/", false},
        {gemini, "https://www.google.com/", false},
        {deepseek, "https://myaccount.google.com/", false},
        {deepseek, "about:blank", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_auth_return_url(url(c.start), url(c.page)), c.returned) << c.start << " -> " << c.page;
}

// The sign-in window accepts sign-in hosts and the site's own return pages, e.g. a callback on the
// site host or a subdomain such as sora.chatgpt.com. Siblings, help pages of a sign-in family and
// anything that is not a web page are rejected.
TEST(NavigationRules, TheSignInWindowShowsSignInPagesAndTheReturnOnly) {
    struct Case {
        const char* start;
        const char* page;
        bool shown;
    };
    const Case cases[] = {
        {deepseek, "https://accounts.google.com/o/oauth2", true},
        {deepseek, "https://ACCOUNTS.GOOGLE.CO.JP/", true},
        {deepseek, "https://appleid.apple.com/auth", true},
        {deepseek, "https://login.microsoftonline.com/", true},
        {deepseek, "https://x.com/i/oauth2", true},
        {deepseek, "https://chat.deepseek.com/api/callback", true},
        // Sister hosts of the site are not sign-in pages, nor is anything that is not a web page.
        {deepseek, "https://files.deepseek.com/fake-login", false},
        {deepseek, "https://deepseek.com/", false},
        {deepseek, "data:text/html,fake", false},
        {deepseek, "about:blank", false},
        {chatgpt, "https://auth.openai.com/log-in", true},
        {chatgpt, "https://sora.chatgpt.com/", true},
        {grok, "https://accounts.x.ai/sign-in", true},
        {grok, "https://x.ai/blog", false},
        {kimi, "https://www.moonshot.cn/", true},
        {qwen, "https://passport.aliyun.com/", true},
        {qwen, "https://help.aliyun.com/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(may_show_in_sign_in_window(url(c.start), url(c.page)), c.shown) << c.start << " -> " << c.page;
}

// Only the chatgpt view, with or without www, relays an about:blank window, and the scheme is
// matched without case. about:srcdoc, and about:blank from other views, go to the system browser.
TEST(NavigationRules, NewWindowsAreClassified) {
    using enum NewWindowClass;
    struct Case {
        const char* start;
        const char* target;
        NewWindowClass expected;
    };
    // Shared sign-in hosts open an auth popup, as do the Grok view's maker and X domains. The
    // sign-in hosts of chatgpt, doubao and qwen navigate in the view instead, as do the site's own
    // pages, while other web addresses and mail links go to the system browser.
    const Case cases[] = {
        {chatgpt, "about:blank", LinkRelay},
        {"https://www.chatgpt.com/", "ABOUT:BLANK", LinkRelay},
        {chatgpt, "about:srcdoc", SystemBrowser},
        {deepseek, "about:blank", SystemBrowser},
        {gemini, "about:blank", SystemBrowser},
        {deepseek, "https://accounts.google.com/o", AuthPopup},
        {kimi, "https://accounts.google.co.uk/", AuthPopup},
        {qwen, "https://X.com/i/flow", AuthPopup},
        {doubao, "https://appleid.apple.com/", AuthPopup},
        {chatgpt, "https://login.microsoftonline.com/", AuthPopup},
        {grok, "https://x.ai/", AuthPopup},
        {grok, "https://twitter.com/", AuthPopup},
        {grok, "https://accounts.grokusercontent.com/", AuthPopup},
        {deepseek, "https://twitter.com/", SystemBrowser},
        {chatgpt, "https://auth.openai.com/", NavigateInView},
        {doubao, "https://passport.doubao.com/", NavigateInView},
        {qwen, "https://passport.aliyun.com/", NavigateInView},
        {deepseek, "https://chat.deepseek.com/a/chat/s/1", NavigateInView},
        {deepseek, "https://example.com/", SystemBrowser},
        {deepseek, "mailto:someone@example.com", SystemBrowser},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_new_window(url(c.start), url(c.target)), c.expected) << c.start << " -> " << c.target;
}

// Only http, https and mailto may be handed to the system; every other scheme is kept back.
TEST(NavigationRules, OnlyWebAndMailAddressesLeaveForTheDesktop) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/", true}, {"http://example.com/", true}, {"mailto:a@example.com", true},
        {"file:///etc/passwd", false},  {"smb://server/share", false}, {"myapp://open?x=1", false},
        {"data:text/html,x", false},    {"about:blank", false},        {"javascript:alert(1)", false},
    };
    for (const auto& [text, leaves] : cases) EXPECT_EQ(may_leave_for_system(url(text)), leaves) << text;
}

// Each target is classified at both stages, once for the view and once for the sign-in window.
TEST(NavigationRules, NavigationsAreClassifiedByStageAndWindow) {
    using enum NavigationClass;
    using enum NavigationStage;
    // The same address that classify_overlay_url reads as Open; both stages and both windows must
    // refuse to load it.
    const std::string overlay = "https://" + std::string(overlay_action_host) + "/download-overlay/open";
    struct Case {
        const char* start;
        std::string target;
        NavigationStage stage;
        NavigationClass in_view;
        NavigationClass in_sign_in_window;
    };
    // At the request stage every web, about and blob address loads. mailto and file go to the
    // desktop, and only the overlay address is refused.
    const Case cases[] = {
        // At the request only the scheme and the card's own addresses count.
        {deepseek, "https://example.com/", Request, Load, Load},
        {deepseek, "about:blank", Request, Load, Load},
        {deepseek, "blob:https://chat.deepseek.com/1", Request, Load, Load},
        {deepseek, "mailto:someone@example.com", Request, HandToDesktop, HandToDesktop},
        {deepseek, "file:///etc/passwd", Request, HandToDesktop, HandToDesktop},
        {deepseek, overlay, Request, Refuse, Refuse},
        // At the response the site's family stays in the view; the sign-in window keeps sign-in pages only.
        {deepseek, "https://cdn.deepseek.com/x", MainFrameResponse, Load, MoveToView},
        {deepseek, "https://chat.deepseek.com/api/callback", MainFrameResponse, Load, Load},
        {deepseek, "https://accounts.google.com/o", MainFrameResponse, Load, Load},
        {deepseek, "https://example.com/", MainFrameResponse, HandToDesktop, HandToDesktop},
        {deepseek, "about:blank", MainFrameResponse, HandToDesktop, HandToDesktop},
        {deepseek, overlay, MainFrameResponse, Refuse, Refuse},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_navigation(url(c.start), url(c.target), c.stage), c.in_view)
            << c.start << " -> " << c.target;
        EXPECT_EQ(classify_sign_in_window_navigation(url(c.start), url(c.target), c.stage), c.in_sign_in_window)
            << c.start << " -> " << c.target;
    }
}

// The sign-in window shows sign-in pages, hides on the site's return page, and closes for every
// other page.
TEST(NavigationRules, TheSignInWindowHidesOnTheReturnAndClosesElsewhere) {
    const std::tuple<const char*, const char*, PopupPage> cases[] = {
        {deepseek, "https://accounts.google.com/o/oauth2", PopupPage::Show},
        {deepseek, "https://chat.deepseek.com/api/callback", PopupPage::Hide},
        {gemini, "https://myaccount.google.com/", PopupPage::Hide},
        {deepseek, "https://cdn.deepseek.com/", PopupPage::Close},
        {deepseek, "about:blank", PopupPage::Close},
    };
    for (const auto& [start, page, expected] : cases)
        EXPECT_EQ(sign_in_window_page(url(start), url(page)), expected) << start << " -> " << page;
}

// Only https on overlay_action_host with exactly /download-overlay/open, /folder or /close
// matches, whatever the query or fragment. A trailing slash, other letter case, http or another
// host gives no action.
TEST(DownloadOverlay, OverlayAddressesAreRecognisedOnlyExactly) {
    const std::string base = "https://" + std::string(overlay_action_host);
    EXPECT_EQ(classify_overlay_url(url(base + "/download-overlay/open")), OverlayAction::Open);
    EXPECT_EQ(classify_overlay_url(url(base + "/download-overlay/folder?x=1#y")), OverlayAction::Folder);
    EXPECT_EQ(classify_overlay_url(url(base + "/download-overlay/close#z")), OverlayAction::Close);
    for (const std::string& other : std::vector<std::string>{
             "http://" + std::string(overlay_action_host) + "/download-overlay/open", base + "/download-overlay/open/",
             base + "/download-overlay/Open", base + "/download-overlay/", "https://example.com/download-overlay/open"})
        EXPECT_FALSE(classify_overlay_url(url(other)).has_value()) << other;
}

// An accent is kept as given, case included, only as '#' plus six hex digits; anything else,
// including a trailing space, becomes the default.
TEST(DownloadOverlay, AccentsAreSixDigitColoursOrTheDefault) {
    for (const char* kept : {"#a1b2c3", "#A1B2C3", "#355BD6"}) EXPECT_EQ(normalize_accent(kept), kept);
    for (const char* bad : {"#abc", "a1b2c3", "#a1b2cg", "", "#a1b2c3 ", "red"})
        EXPECT_EQ(normalize_accent(bad), "#355bd6") << bad;
}

// The one JSON object a page script is run with: the argument after the bundle.
nlohmann::json script_values(const std::string& script) {
    // rfind takes the last "\n})(", so the same text inside the bundle cannot be mistaken for the
    // argument list.
    const std::size_t start = script.rfind("\n})(");
    if (start == std::string::npos || !script.ends_with(");")) {
        // Returns a null json, which fails any comparison with an object; text that is not valid
        // JSON makes parse throw and fails the test.
        ADD_FAILURE() << "not a bundled page script: " << script.substr(0, 80);
        return {};
    }
    // The JSON runs from 4 past the opener up to the closing ");", e.g. "...\n})({\"a\":1});"
    // yields {"a":1}.
    return nlohmann::json::parse(script.substr(start + 4, script.size() - start - 6));
}

TEST(DownloadOverlay, ScriptValuesTravelAsOneJsonObjectWithFallbacksForBrokenText) {
    // A file name that spells markup or script stays plain text in the object.
    const std::string name = "__INK__</style><script>\"\\\n";
    EXPECT_EQ(script_values(download_notice_script(name, "#123456", false, "t0k", std::chrono::milliseconds(1500))),
              (nlohmann::json{
                  {"fileName", name}, {"accent", "#123456"}, {"dark", false}, {"token", "t0k"}, {"lifetimeMs", 1500}}));
    // Text that is not UTF-8 falls back; a negative lifetime is none.
    const nlohmann::json broken =
        script_values(download_notice_script("\xff\xfe", "#1234\xff", true, "t\xff", std::chrono::milliseconds(-5)));
    // The fallback file name; the dark flag beside it passes through unchanged.
    EXPECT_EQ(broken["fileName"], "下载文件");
    EXPECT_EQ(broken["accent"], default_accent);
    EXPECT_EQ(broken["token"], "");
    EXPECT_EQ(broken["lifetimeMs"], 0);
    EXPECT_EQ(broken["dark"], true);
    // The failure message falls back only when it is not UTF-8; valid text such as the next case
    // is kept.
    EXPECT_EQ(script_values(download_feedback_fail_script("\xff"))["message"], "操作失败");
    EXPECT_EQ(script_values(download_feedback_fail_script("文件已不存在"))["message"], "文件已不存在");
    EXPECT_EQ(script_values(download_flight_script("#abcdef"))["accent"], "#abcdef");
    // The recovery script carries the view's start address as startAddress.
    EXPECT_EQ(script_values(google_oauth_recovery_script(url("https://chat.deepseek.com/a")))["startAddress"],
              "https://chat.deepseek.com/a");
    // Scripts without values still come from the build.
    for (const std::string& script : {ai_view_start_script(), download_feedback_removal_script()})
        EXPECT_EQ(script_values(script), nlohmann::json::object());
}

TEST(PopupGeometry, PopupsAreCentredOnTheMonitorOfTheAskedPosition) {
    // The second monitor, at x 1920 with a work area starting at y 24, is the one flagged true and
    // serves as the primary in the cases.
    const std::vector<ScreenMonitor> monitors = {
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, false},
        {{1920, 0, 1280, 1024}, {1920, 24, 1280, 1000}, true},
    };
    struct Case {
        std::optional<ScreenRect> size;
        std::optional<ScreenRect> position;
        ScreenRect expected;
    };
    // Frames are centred in the chosen work area, e.g. the default 480 × 720 on the primary gives
    // x 1920 + (1280 − 480) / 2 = 2320 and y 24 + (1000 − 720) / 2 = 164.
    const Case cases[] = {
        // No wishes: default size on the primary monitor's work area.
        {std::nullopt, std::nullopt, {1920 + 400, 24 + 140, 480, 720}},
        // A position only chooses the monitor.
        {std::nullopt, ScreenRect{100, 100, 0, 0}, {720, 160, 480, 720}},
        // An asked size replaces the default and is what is centred.
        {ScreenRect{0, 0, 600, 800}, ScreenRect{10, 10, 0, 0}, {660, 120, 600, 800}},
        // Never below the minimum.
        {ScreenRect{0, 0, 100, 100}, ScreenRect{10, 10, 0, 0}, {780, 260, 360, 520}},
        // A position on no monitor falls back to the primary one.
        {std::nullopt, ScreenRect{-5000, 0, 0, 0}, {2320, 164, 480, 720}},
        // A size as large as the screen leaves the work area in sight around the window.
        {ScreenRect{0, 0, 5000, 5000}, ScreenRect{10, 10, 0, 0}, {320, 52, 1280, 936}},
        {ScreenRect{0, 0, 1920, 1040}, std::nullopt, {1920 + 213, 24 + 50, 853, 900}},
    };
    // Arguments after the monitors are the default width and height, then the minimum width and
    // height.
    for (const auto& c : cases)
        EXPECT_EQ(auth_popup_frame(c.size, c.position, monitors, 480, 720, 360, 520), c.expected);
    // With no monitors at all, the default size is placed at the origin.
    EXPECT_EQ(auth_popup_frame(std::nullopt, std::nullopt, {}, 480, 720, 360, 520), (ScreenRect{0, 0, 480, 720}));
}

TEST(DesktopHandOff, MailAddressesKeepOnlyTheFieldsThatFillInAMessage) {
    // Only to, cc, bcc, subject, body and in-reply-to survive, with their names lowercased. Names
    // are percent-decoded again and again, three levels in these cases, before matching. ';'
    // separates fields like '&', and fields without '=' or empty pairs are dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"mailto:a@example.org", "mailto:a@example.org"},
        {"mailto:a@example.org,b+c@example.org", "mailto:a@example.org,b+c@example.org"},
        {"mailto:a@example.org?subject=hi&body=x", "mailto:a@example.org?subject=hi&body=x"},
        {"mailto:?to=a@example.org&CC=b@example.org&bcc=c@example.org&In-Reply-To=%3Cid@x%3E",
         "mailto:?to=a@example.org&cc=b@example.org&bcc=c@example.org&in-reply-to=%3Cid@x%3E"},
        // Fields that reach files or steer the mail program, however they are spelt or escaped.
        {"mailto:a@example.org?attach=/etc/passwd", "mailto:a@example.org"},
        {"mailto:a@example.org?subject=hi&attach=/etc/passwd&body=x", "mailto:a@example.org?subject=hi&body=x"},
        {"mailto:a@example.org?Attachment=%2Fetc%2Fshadow&subject=hi", "mailto:a@example.org?subject=hi"},
        {"mailto:a@example.org?insert=/etc/passwd&x-mozilla-html=1&from=boss@x", "mailto:a@example.org"},
        {"mailto:a@example.org?%61ttach=/etc/passwd&%2561ttach=x&%252561ttach=y", "mailto:a@example.org"},
        {"mailto:a@example.org?%2573ubject=doubly", "mailto:a@example.org?subject=doubly"},
        {"mailto:a@example.org?subject=hi;attach=/etc/passwd", "mailto:a@example.org?subject=hi"},
        {"mailto:a@example.org?subject&body", "mailto:a@example.org"},
        // A value that looks like a field stays a value, escaped so no mail program splits it.
        {"mailto:a@example.org?subject=attach&body=attach=x", "mailto:a@example.org?subject=attach&body=attach%3Dx"},
        {"mailto:a@example.org?subject=a%3Bb%26attach%3Dx", "mailto:a@example.org?subject=a%3Bb%26attach%3Dx"},
        // The fragment goes, and what a page hid behind it with it.
        {"mailto:a@example.org?body=x#&attach=/etc/passwd", "mailto:a@example.org?body=x"},
        {"mailto:a@example.org?attach=x#top", "mailto:a@example.org"},
        {"mailto:?to=a@example.org&&attach=x", "mailto:?to=a@example.org"},
        // Line breaks: none in a header field or the address, the body's as CR LF.
        {"mailto:a@example.org?subject=hi%0D%0ABcc:%20x@evil.example",
         "mailto:a@example.org?subject=hi%20Bcc:%20x@evil.example"},
        {"mailto:a@example.org?subject=a%0Ab%0Dc&body=1%0A2%0D%0A3",
         "mailto:a@example.org?subject=a%20b%20c&body=1%0D%0A2%0D%0A3"},
        {"mailto:a@example.org%0Abcc:x@evil.example", "mailto:a@example.org%20bcc:x@evil.example"},
        {"mailto:a@example.org?subject=%E4%BD%A0%E5%A5%BD%20x", "mailto:a@example.org?subject=%E4%BD%A0%E5%A5%BD%20x"},
    };
    // Each address is checked on its own and printed when its result differs.
    for (const auto& [address, expected] : cases) EXPECT_EQ(mailto_for_handoff(address), expected) << address;
}

}  // namespace
}  // namespace pellora
