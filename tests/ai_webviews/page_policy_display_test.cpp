#include <gtest/gtest.h>

#include <algorithm>

#include "ai_webviews/ai_view_labels.h"
#include "ai_webviews/download_overlay.h"
#include "ai_webviews/page_policy_support.h"

namespace pellora {
namespace {

using namespace testing;
using namespace std::chrono_literals;

using PagePolicy = PagePolicyFixture;

std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Pages of the plain site and of the other site it links to and frames.
void add_site_pages(FixtureSites& sites) {
    const std::string other = sites.other_url();
    sites.add("127.0.0.1/", R"(<!doctype html><title>site</title>
<script>window.frameReports = []; addEventListener("message", (e) => window.frameReports.push(e.data));</script>
<style>a { display: block; width: 200px; height: 30px; }</style>
<a id="cross" href=")" + other + R"(/outside">cross</a>
<a id="same" href="/page2">same</a>
<a id="mail" href="mailto:someone@example.com?subject=hi&attach=/etc/passwd&Attachment=%2Fetc%2Fshadow">mail</a>
<a id="redirect" href="/to-mail">redirect</a>
<a id="file" href="file:///etc/hostname">file</a>
<a id="custom" href="myapp://open?x=1">custom</a>
<a id="smb" href="smb://server/share">smb</a>
<iframe src=")" + other + R"(/frame" width="100" height="50"></iframe>)");
    sites.add("127.0.0.1/page2", R"(<!doctype html><title>page2</title>
<a id="after" style="display:block;width:200px;height:30px" href=")" + other + R"(/after">after</a>)");
    sites.add("127.0.0.1/to-mail", [](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "mailto:redirected@example.org");
    });
    sites.add("localhost/outside", "<!doctype html><title>outside</title>");
    sites.add("localhost/frame", R"(<!doctype html><title>frame</title><body>frame<script>
addEventListener("load", () => parent.postMessage({ style: !!document.getElementById("pellora-scrollbar-style"),
  radius: getComputedStyle(document.body).borderRadius }, "*"));</script>)");
}

TEST_F(PagePolicy, OutsideAddressesLeaveForTheDesktopAndFramesStayInThePage) {
    add_site_pages(pages);
    const std::string site = pages.url("/");
    const std::string other = pages.other_url();
    run_with_view("ai-deepseek", site, [&](Desktop& desktop) {
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "site"), "site");

        // The cross-site frame loads inside the page and gets the scrollbar style, but not the page's corners.
        nlohmann::json frame_report = nlohmann::json::array({{{"style", true}, {"radius", "0px"}}});
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return window.frameReports", frame_report), frame_report);
        EXPECT_EQ(desktop
                      .evaluate_in_view("ai-deepseek", R"(
                          const style = document.getElementById("pellora-scrollbar-style");
                          return [style.getAttribute("data-pellora"), getComputedStyle(document.body).borderRadius];)")
                      .value(),
                  nlohmann::json({"scrollbar", "8px"}));
        // A page that replaces its head gets the style back.
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek",
                                 "document.head.replaceWith(document.createElement('head')); await new Promise((r) => "
                                 "setTimeout(r, 50)); return !!document.getElementById('pellora-scrollbar-style');",
                                 true),
                  true);
        (void)desktop.evaluate_in_view("ai-deepseek", "window.marker = 1; return null;");

        // Real clicks: a file, a custom scheme and a share stay in the program; the mail address goes out without
        // the files it asked to attach, and so does one a click was redirected to.
        for (const char* link : {"#file", "#custom", "#smb", "#mail"}) click_element(desktop, "ai-deepseek", link);
        EXPECT_EQ(handler.wait_for(1), std::vector<std::string>{"mailto:someone@example.com?subject=hi"});
        click_element(desktop, "ai-deepseek", "#redirect");
        const auto handed_out = handler.wait_for(2);
        ASSERT_EQ(handed_out.size(), 2u);
        EXPECT_EQ(handed_out.back(), "mailto:redirected@example.org");
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", "return [window.marker, location.href]").value(),
                  nlohmann::json({1, site}));
        EXPECT_EQ(invoke(desktop, "get_ai_webview_url", {{"label", "ai-deepseek"}}), succeeded(site));

        // A real click on a link to another origin becomes a new-window request, which sends it out; a click
        // on a link of the same origin is left to the page.
        click_element(desktop, "ai-deepseek", "#cross");
        EXPECT_EQ(handler.wait_for(3).size(), 3u);
        EXPECT_EQ(handler.addresses().back(), other + "/outside");
        click_element(desktop, "ai-deepseek", "#same");
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "page2"), "page2");
        // A click on another site's link from the new page is the sentinel: whatever went out before it is in.
        click_element(desktop, "ai-deepseek", "#after");
        EXPECT_EQ(sorted(handler.wait_for(4)),
                  sorted({"mailto:someone@example.com?subject=hi", "mailto:redirected@example.org", other + "/outside",
                          other + "/after"}))
            << "the same-origin click or a refused address went out";
    });
}

// A page that, without the user, sends itself to another site twenty times while a frame of another origin
// sends itself to mail addresses twenty times; and a button whose one click opens three hundred windows.
void add_pushy_pages(FixtureSites& sites) {
    const std::string other = sites.other_url();
    sites.add("127.0.0.1/pushy", R"(<!doctype html><title>pushy</title>
<style>a, button { display: block; width: 200px; height: 30px; }</style>
<a id="mail" href="mailto:sentinel@example.org">mail</a>
<button id="many" onclick="for (let i = 0; i < 300; ++i) window.open(')" + other + R"(/outside?window=' + i, '_blank');">many</button>
<iframe src=")" + other + R"(/pushy-frame" width="100" height="50"></iframe>
<script>
window.frameDone = false;
addEventListener("message", (e) => { if (e.data === "frame done") window.frameDone = true; });
let sent = 0;
const leave = () => {
  if (sent === 20) { window.pageDone = true; return; }
  location.href = ")" + other + R"(/outside?page=" + sent++;
  setTimeout(leave, 100);
};
// Once the frame has loaded: a navigation of the page that starts earlier would stop the frame's load.
addEventListener("load", leave);
</script>)");
    sites.add("localhost/pushy-frame", R"(<!doctype html><title>frame</title><script>
let sent = 0;
const mail = () => {
  if (sent === 20) { parent.postMessage("frame done", "*"); return; }
  location.href = "mailto:frame" + sent++ + "@example.org";
  setTimeout(mail, 50);
};
mail();
</script>)");
    sites.add("localhost/outside", "<!doctype html><title>outside</title>");
}

TEST_F(PagePolicy, PagesAndFramesHandOutNothingWithoutTheUserAndOneAddressPerClick) {
    add_pushy_pages(pages);
    const std::string other = pages.other_url();
    run_with_view("ai-deepseek", pages.url("/pushy"), [&](Desktop& desktop) {
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return window.pageDone === true && window.frameDone", true),
                  true);
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", "return document.title").value(), "pushy");

        // The user's own click is the first address to go out.
        click_element(desktop, "ai-deepseek", "#mail");
        EXPECT_EQ(handler.wait_for(1), std::vector<std::string>{"mailto:sentinel@example.org"});

        // One click that opens three hundred windows sends one address out.
        click_element(desktop, "ai-deepseek", "#many");
        const auto handed_out = handler.wait_for(2);
        ASSERT_EQ(handed_out.size(), 2u);
        EXPECT_EQ(handed_out.back(), other + "/outside?window=0");
        click_element(desktop, "ai-deepseek", "#mail");
        EXPECT_EQ(handler.wait_for(3), (std::vector<std::string>{"mailto:sentinel@example.org",
                                                                 other + "/outside?window=0",
                                                                 "mailto:sentinel@example.org"}));
    });
}

TEST_F(PagePolicy, OnlyTheUsersClickInTheTopPageOpensOnePrintDialog) {
    const std::string other = pages.other_url();
    pages.add("127.0.0.1/print", R"(<!doctype html><title>print</title>
<button id="print" style="display:block;width:200px;height:40px" onclick="window.print(); window.printed = (window.printed || 0) + 1;
  setInterval(() => { window.print(); ++window.selfPrints; }, 50);">print</button>
<iframe src=")" + other + R"(/print-frame" width="100" height="50"></iframe>
<script>window.framePrints = 0; addEventListener("message", (e) => { window.framePrints = e.data; });
// The page itself asks too, before anyone has touched it, and again after the user's one print.
window.selfPrints = 0;
const ask = () => { window.print(); if (++window.selfPrints < 10) setTimeout(ask, 20); };
addEventListener("load", ask);</script>)");
    // An advertisement that asks to print over and over, with no one touching it.
    pages.add("localhost/print-frame", R"(<!doctype html><title>frame</title><script>
let prints = 0;
setInterval(() => { window.print(); parent.postMessage(++prints, "*"); }, 50);
</script>)");
    run_with_view("ai-deepseek", pages.url("/print"), [&](Desktop& desktop) {
        // Each call returns only once it was answered: ten answered calls of the page and of the frame, no dialog.
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return window.framePrints >= 10 && window.selfPrints >= 10",
                                 true),
                  true);
        EXPECT_EQ(open_print_dialogs(), 0);

        click_element(desktop, "ai-deepseek", "#print");
        ASSERT_TRUE(eventually([] { return open_print_dialogs() == 1; })) << "the user's print dialog never showed";
        cancel_print_dialogs();
        ASSERT_TRUE(eventually([] { return open_print_dialogs() == 0; }));

        // Once dismissed it does not come back, however often the page and the frame ask.
        const auto asked = desktop.evaluate_in_view("ai-deepseek", "return [window.framePrints, window.selfPrints]").value();
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek",
                                 "return window.framePrints >= " + std::to_string(asked[0].get<int>() + 10) +
                                     " && window.selfPrints >= " + std::to_string(asked[1].get<int>() + 10),
                                 true),
                  true);
        EXPECT_EQ(open_print_dialogs(), 0);
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", "return window.printed").value(), 1);
    });
}

// Made-up public hosts answered through the fixture proxy.
void add_sign_in_pages(FixtureSites& sites) {
    const std::string opener = R"html(<!doctype html><title>kimi</title>
<button id="signin" style="position:fixed;left:0;top:0;width:200px;height:60px"
  onclick="window.open('http://accounts.google.com/signin', 'login')">sign in</button>)html";
    sites.add("www.kimi.com/zh", opener);
    sites.add("accounts.google.com/signin", "<!doctype html><title>google</title>");
    sites.add("www.kimi.com/callback", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "signed=in; Path=/; Max-Age=3600");
        response.set_content("<!doctype html><title>callback</title>", "text/html");
    });
}

struct PopupWindow {
    std::string title;
    int x = 0, y = 0, width = 0, height = 0, min_width = 0, min_height = 0;
};

PopupWindow popup_window(Desktop& desktop, const std::string& label) {
    return with_view_widget(desktop, label, [](WebKitWebView* view) {
        PopupWindow window;
        if (view == nullptr) return window;
        GtkWindow* top = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
        window.title = gtk_window_get_title(top);
        gtk_window_get_size(top, &window.width, &window.height);
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(top)), &window.x, &window.y);
        return window;
    });
}

bool wait_until_gone(Desktop& desktop, const std::string& label) {
    return eventually([&] { return !desktop.ai_views()->has_view(label); });
}

// A site never speaks in the program's name: not its page, not a frame of its own origin or of another, and not
// on the user's press either, since the engine's rule that keeps sound to a press does not cover speech.
TEST_F(PagePolicy, NoPageOrFrameOfASiteCanSpeak) {
    const std::string other = pages.other_url();
    const std::string report = R"(<script>parent.postMessage([location.hostname, typeof speechSynthesis,
  typeof SpeechSynthesisUtterance].join(" "), "*");</script>)";
    pages.add("127.0.0.1/speak", R"(<!doctype html><title>speak</title>
<button id="go" style="display:block;width:200px;height:40px"
  onclick="window.spoke = typeof speechSynthesis + ' ' + typeof SpeechSynthesisUtterance">speak</button>
<script>window.reports = []; addEventListener("message", (e) => window.reports.push(e.data));</script>
<iframe src=")" + other + R"(/speak-frame"></iframe><iframe src="/speak-frame"></iframe>)");
    pages.add("localhost/speak-frame", "<!doctype html>" + report);
    pages.add("127.0.0.1/speak-frame", "<!doctype html>" + report);
    run_with_view("ai-deepseek", pages.url("/speak"), [&](Desktop& desktop) {
        const nlohmann::json frames = {"127.0.0.1 undefined undefined", "localhost undefined undefined"};
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek",
                                 "return window.reports.length === 2 ? window.reports.sort() : null", frames),
                  frames);
        click_element(desktop, "ai-deepseek", "#go");
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return window.spoke ?? null", "undefined undefined"),
                  "undefined undefined");
    });
}

TEST_F(PagePolicy, SignInPopupSharesTheViewsProfileAndSendsTheViewBack) {
    add_sign_in_pages(pages);
    run_with_view("ai-kimi", "http://www.kimi.com/zh", [&](Desktop& desktop) {
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return document.title", "kimi"), "kimi");

        (void)desktop.evaluate_in_view("ai-kimi", "window.marker = 1; return null;");
        click_in_view(desktop, "ai-kimi", 100, 30);
        ASSERT_EQ(wait_for_value(desktop, "auth-ai-kimi", "return document.title", "google"), "google");
        PopupWindow window = popup_window(desktop, "auth-ai-kimi");
        EXPECT_EQ(window.title, "Pellora Login — accounts.google.com");
        EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(480, 720));
        // Centred on the screen's work area (1920 x 1080 under the test display).
        EXPECT_NEAR(window.x, 720, 20);
        EXPECT_NEAR(window.y, 180, 40);

        // The flow ends back on the site: the cookie set in the pop-up is the view's, the view loads its start
        // address again, and the pop-up closes.
        (void)desktop.evaluate_in_view("auth-ai-kimi", "location.href = 'http://www.kimi.com/callback'; return null;");
        EXPECT_TRUE(wait_until_gone(desktop, "auth-ai-kimi"));
        EXPECT_EQ(
            wait_for_value(desktop, "ai-kimi", "return [window.marker === undefined, document.title, document.cookie]",
                           nlohmann::json({true, "kimi", "signed=in"})),
            nlohmann::json({true, "kimi", "signed=in"}));
        EXPECT_EQ(invoke(desktop, "get_ai_webview_url", {{"label", "ai-kimi"}}), succeeded("http://www.kimi.com/zh"));

        // Closing the pop-up by hand sends the view back as well, once.
        (void)desktop.evaluate_in_view("ai-kimi", "window.marker = 2; return null;");
        click_in_view(desktop, "ai-kimi", 100, 30);
        ASSERT_EQ(wait_for_value(desktop, "auth-ai-kimi", "return document.title", "google"), "google");
        with_view_widget(desktop, "auth-ai-kimi", [](WebKitWebView* view) {
            gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
            return 0;
        });
        EXPECT_TRUE(wait_until_gone(desktop, "auth-ai-kimi"));
        EXPECT_EQ(wait_for_value(desktop, "ai-kimi", "return window.marker === undefined && document.title", "kimi"),
                  "kimi");

        // So does the page's own window.close().
        (void)desktop.evaluate_in_view("ai-kimi", "window.marker = 3; return null;");
        click_in_view(desktop, "ai-kimi", 100, 30);
        ASSERT_EQ(wait_for_value(desktop, "auth-ai-kimi", "return document.title", "google"), "google");
        (void)desktop.evaluate_in_view("auth-ai-kimi", "setTimeout(() => window.close(), 0); return null;");
        EXPECT_TRUE(wait_until_gone(desktop, "auth-ai-kimi"));
        EXPECT_EQ(wait_for_value(desktop, "ai-kimi", "return window.marker === undefined && document.title", "kimi"),
                  "kimi");
        EXPECT_TRUE(handler.addresses().empty());
    });
}

TEST_F(PagePolicy, ChatGptBlankWindowRelayHandsTheAddressOutAndCloses) {
    pages.add("chatgpt.com/", R"html(<!doctype html><title>chatgpt</title>
<button id="web" style="position:fixed;left:0;top:0;width:200px;height:60px"
  onclick="const w = window.open('', '_blank'); w.location.href = 'http://example.org/outside';">web</button>
<button id="mail" style="position:fixed;left:0;top:100px;width:200px;height:60px"
  onclick="const w = window.relay = window.open('', '_blank'); w.location.href = 'mailto:someone@example.org';">mail</button>
<button id="google" style="position:fixed;left:0;top:200px;width:200px;height:60px"
  onclick="window.open('http://accounts.google.com/error', 'login')">google</button>)html");
    pages.add("accounts.google.com/error",
              "<!doctype html><meta charset=\"utf-8\"><title>error</title><p>400. That’s an error.</p>"
              "<p>The server cannot process the request because it is malformed.</p>");
    run_with_view("ai-chatgpt", "http://chatgpt.com/", [&](Desktop& desktop) {
        ASSERT_EQ(wait_for_value(desktop, "ai-chatgpt", "return document.title", "chatgpt"), "chatgpt");

        click_in_view(desktop, "ai-chatgpt", 100, 30);
        EXPECT_EQ(handler.wait_for(1), std::vector<std::string>{"http://example.org/outside"});
        EXPECT_TRUE(wait_until_gone(desktop, "external-ai-chatgpt"));

        // A mail address given to the blank window is dropped, and the window closes.
        click_in_view(desktop, "ai-chatgpt", 100, 130);
        EXPECT_EQ(wait_for_value(desktop, "ai-chatgpt", "return !!window.relay && window.relay.closed", true), true);
        // Another web address is the sentinel: the mail address would have gone out before it.
        click_in_view(desktop, "ai-chatgpt", 100, 30);
        EXPECT_EQ(handler.wait_for(2),
                  (std::vector<std::string>{"http://example.org/outside", "http://example.org/outside"}));
        EXPECT_TRUE(wait_until_gone(desktop, "external-ai-chatgpt"));
        EXPECT_EQ(desktop.evaluate_in_view("ai-chatgpt", "return document.title").value(), "chatgpt");
        // Nothing was fetched for the outside page: it only went to the desktop.
        for (const auto& fetched : pages.requests()) EXPECT_EQ(fetched.find("example.org"), std::string::npos);

        // A sign-in that ends on Google's "malformed" error page finds its way back to the site by itself.
        (void)desktop.evaluate_in_view("ai-chatgpt", "window.marker = 1; return null;");
        click_in_view(desktop, "ai-chatgpt", 100, 230);
        EXPECT_EQ(
            wait_for_value(desktop, "ai-chatgpt", "return window.marker === undefined && document.title", "chatgpt"),
            "chatgpt");
        EXPECT_TRUE(wait_until_gone(desktop, "auth-ai-chatgpt"));
        auto fetched = pages.requests();
        EXPECT_NE(std::find(fetched.begin(), fetched.end(), "accounts.google.com/error"), fetched.end());
    });
}

}  // namespace
}  // namespace pellora
