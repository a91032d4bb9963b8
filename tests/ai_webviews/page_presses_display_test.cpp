#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "ai_webviews/page_policy_support.h"

namespace pellora {
namespace {

using namespace testing;
using namespace std::chrono_literals;

nlohmann::json element_centre(Desktop& desktop, const std::string& label, const std::string& selector) {
    return desktop
        .evaluate_in_view(label, "const r = document.querySelector(" + nlohmann::json(selector).dump() +
                                     ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];")
        .value();
}

void click_element(Desktop& desktop, const std::string& label, const std::string& selector) {
    auto centre = element_centre(desktop, label, selector);
    ASSERT_TRUE(centre.is_array()) << selector;
    click_in_view(desktop, label, centre[0].get<double>(), centre[1].get<double>());
}

nlohmann::json download_items(Desktop& desktop) {
    auto answer = invoke(desktop, "get_download_items");
    return answer["ok"] == true ? answer["value"] : nlohmann::json::array();
}

std::vector<std::string> saved_file_names(Desktop& desktop, std::size_t at_least) {
    std::vector<std::string> names;
    (void)eventually([&] {
        names.clear();
        for (const auto& item : download_items(desktop)) names.push_back(item["fileName"].get<std::string>());
        return names.size() >= at_least;
    });
    std::sort(names.begin(), names.end());
    return names;
}

// The user's sentinels in the top-level page: a mail link and a file of the page's own. Whatever the page did
// with presses before them would have gone out or been saved before them.
constexpr const char* sentinel_links = R"html(
<a id="mail" href="mailto:sentinel@example.org">mail</a>
<a id="save" download="sentinel.txt">save</a>
<script>document.getElementById("save").href = URL.createObjectURL(new Blob(["sentinel"]));</script>)html";

void expect_only_the_sentinels(Desktop& desktop, const std::string& label, const StandInSystemHandler& handler) {
    click_element(desktop, label, "#mail");
    EXPECT_EQ(handler.wait_for(1), std::vector<std::string>{"mailto:sentinel@example.org"});
    click_element(desktop, label, "#save");
    EXPECT_EQ(saved_file_names(desktop, 1), std::vector<std::string>{"sentinel.txt"});
}

// Three clicks that each only load hidden frames of addresses the page asks for again once the presses are two
// seconds old: as the top-level page's address, as a download link and as a new window.
void add_banking_pages(FixtureSites& sites) {
    const std::string other = "http://localhost:" + std::to_string(sites.port());
    sites.add("127.0.0.1/bank", R"html(<!doctype html><title>bank</title>
<style>a, button { display: block; width: 200px; height: 30px; }</style>
<button id="bank" onclick="bank()">bank</button>)html" + std::string(sentinel_links) + R"html(
<script>
const other = ")html" + other + R"html(";
const files = [0, 1, 2].map((i) => URL.createObjectURL(new Blob(["banked " + i], { type: "text/plain" })));
const hidden = (src) => { const f = document.createElement("iframe"); f.style.display = "none"; f.src = src;
  document.body.appendChild(f); };
let banked = 0, spend = 0;
function bank() {
  const i = banked++;
  hidden(other + "/outside?banked=" + i);
  hidden(files[i]);
  clearTimeout(spend);
  if (banked === 3) spend = setTimeout(spendLater, 2200);
}
const pause = () => new Promise((resolve) => setTimeout(resolve, 150));
async function spendLater() {
  for (let i = 0; i < 3; ++i) {
    location.href = other + "/outside?banked=" + i;
    await pause();
    const a = document.createElement("a"); a.href = files[i]; a.download = "banked-" + i + ".desktop";
    document.body.appendChild(a); a.click();
    await pause();
    window.open(other + "/outside?banked=" + i, "_blank");
    await pause();
  }
  window.spent = true;
}
</script>)html");
    sites.add("localhost/outside", "<!doctype html><title>outside</title>");
}

TEST(PagePresses, PressesCannotBeBankedInHiddenFramesAndSpentLater) {
    TemporaryHome home;
    StandInSystemHandler handler(home);
    FixtureSites sites;
    add_banking_pages(sites);
    auto application = make_bare_test_application();
    run_app_scenario(*application, [&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-deepseek", sites.url("/bank"), 10, 40, 400, 500)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "bank"), "bank");
        for (int i = 0; i < 3; ++i) click_element(desktop, "ai-deepseek", "#bank");
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return window.spent === true", true, 20s), true);
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", "return document.title").value(), "bank");
        expect_only_the_sentinels(desktop, "ai-deepseek", handler);
    });
}

// Clicks whose navigations reach an outside address only after a slow redirect, once on their own and once
// after the same press already opened a window.
void add_redirect_pages(FixtureSites& sites) {
    const std::string other = "http://localhost:" + std::to_string(sites.port());
    sites.add("127.0.0.1/redirects", R"html(<!doctype html><title>redirects</title>
<style>a, button { display: block; width: 200px; height: 30px; }</style>
<a id="slow" href="/slow-redirect?to=slow">slow</a>
<button id="twice" onclick="window.open(')html" + other + R"html(/outside?twice=window', '_blank');
  location.href = '/slow-redirect?to=twice-navigation';">twice</button>)html" + std::string(sentinel_links));
    sites.add("127.0.0.1/slow-redirect", [other](const httplib::Request& request, httplib::Response& response) {
        // Longer than a press lives on its own.
        std::this_thread::sleep_for(1500ms);
        response.status = 302;
        response.set_header("Location", other + "/hop?to=" + request.get_param_value("to"));
    });
    sites.add("localhost/hop", [other](const httplib::Request& request, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", other + "/outside?" + request.get_param_value("to"));
    });
    sites.add("localhost/outside", "<!doctype html><title>outside</title>");
}

TEST(PagePresses, ANavigationKeepsItsPressThroughSlowRedirectsAndSpendsItOnce) {
    TemporaryHome home;
    StandInSystemHandler handler(home);
    FixtureSites sites;
    add_redirect_pages(sites);
    const std::string other = "http://localhost:" + std::to_string(sites.port());
    auto application = make_bare_test_application();
    run_app_scenario(*application, [&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        ASSERT_EQ(invoke(desktop, "create_ai_webview",
                         view_request("ai-deepseek", sites.url("/redirects"), 10, 40, 400, 500)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "redirects"), "redirects");
        click_element(desktop, "ai-deepseek", "#slow");
        EXPECT_EQ(handler.wait_for(1), std::vector<std::string>{other + "/outside?slow"});
        // The window took the press; the navigation it also started ends outside with nothing left to spend.
        click_element(desktop, "ai-deepseek", "#twice");
        EXPECT_EQ(handler.wait_for(2).back(), other + "/outside?twice=window");
        auto fetched = [&] {
            auto requests = sites.requests();
            return std::count(requests.begin(), requests.end(), "localhost/hop") == 2;
        };
        ASSERT_TRUE(eventually(fetched));
        click_element(desktop, "ai-deepseek", "#mail");
        EXPECT_EQ(handler.wait_for(3), (std::vector<std::string>{other + "/outside?slow", other + "/outside?twice=window",
                                                                 "mailto:sentinel@example.org"}));
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", "return document.title").value(), "redirects");
    });
}

// A frame of another origin that, on a press inside it or on a message the top-level page sends it on the
// user's press, tries everything a press buys: a window, a file of its own, a mail address, and moving the page.
void add_framed_pages(FixtureSites& sites) {
    const std::string site = "http://127.0.0.1:" + std::to_string(sites.port());
    const std::string other = "http://localhost:" + std::to_string(sites.port());
    sites.add("127.0.0.1/framed", R"html(<!doctype html><title>framed</title>
<style>a, button, p { display: block; width: 200px; height: 30px; margin: 0; }</style>
<button id="pass" onclick="frames[0].postMessage('act', '*')">pass</button>
<p id="blank">blank</p>)html" + std::string(sentinel_links) + R"html(
<iframe src=")html" + other + R"html(/frame" width="300" height="120"></iframe>
<script>window.marker = 1; window.acted = [];
addEventListener("message", (e) => window.acted.push(e.data));</script>)html");
    sites.add("127.0.0.1/moved", "<!doctype html><title>moved</title>");
    sites.add("localhost/frame", R"html(<!doctype html><title>frame</title>
<button id="act" style="display:block;width:200px;height:60px" onclick="act('click')">act</button>
<script>
const pause = () => new Promise((resolve) => setTimeout(resolve, 100));
async function act(why) {
  window.open(")html" + other + R"html(/outside?frame=" + why, "_blank");
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob(["frame"])); a.download = "frame-" + why + ".sh";
  document.body.appendChild(a); a.click();
  top.location.href = ")html" + site + R"html(/moved?" + why;
  await pause();
  location.href = "mailto:frame-" + why + "@example.org";
  await pause();
  parent.postMessage(why, "*");
}
addEventListener("message", (e) => { if (e.data === "act") act("message"); });
</script>)html");
    sites.add("localhost/outside", "<!doctype html><title>outside</title>");
}

TEST(PagePresses, OnlyTheTopLevelPageActsOnAPress) {
    TemporaryHome home;
    StandInSystemHandler handler(home);
    FixtureSites sites;
    add_framed_pages(sites);
    auto application = make_bare_test_application();
    run_app_scenario(*application, [&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-deepseek", sites.url("/framed"), 10, 40, 400, 500)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "framed"), "framed");
        ASSERT_TRUE(eventually([&] {
            auto requests = sites.requests();
            return std::find(requests.begin(), requests.end(), "localhost/frame") != requests.end();
        }));
        // A press in the frame.
        auto frame = element_centre(desktop, "ai-deepseek", "iframe");
        click_in_view(desktop, "ai-deepseek", frame[0].get<double>() - 150 + 100, frame[1].get<double>() - 60 + 30);
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return window.acted", nlohmann::json({"click"})),
                  nlohmann::json({"click"}));
        // A press in the page, passed to the frame in a message.
        click_element(desktop, "ai-deepseek", "#pass");
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return window.acted", nlohmann::json({"click", "message"})),
                  nlohmann::json({"click", "message"}));
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", "return [window.marker, document.title]").value(),
                  nlohmann::json({1, "framed"}));
        // The focus is back in the page before the sentinels, as it would be after any click of the user there.
        click_element(desktop, "ai-deepseek", "#blank");
        expect_only_the_sentinels(desktop, "ai-deepseek", handler);
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", "return [window.marker, document.title]").value(),
                  nlohmann::json({1, "framed"}));
    });
}

// The state of the window a view sits in: whether it is full screen, and its size.
std::tuple<bool, int, int> window_state(Desktop& desktop, const std::string& label) {
    return with_view_widget(desktop, label, [](WebKitWebView* view) {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        const bool full = (gdk_window_get_state(gtk_widget_get_window(top)) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(top), &width, &height);
        return std::make_tuple(full, width, height);
    });
}

TEST(PagePresses, APageTakesNeitherTheScreenNorThePointer) {
    TemporaryHome home;
    FixtureSites sites;
    sites.add("127.0.0.1/screen", R"html(<!doctype html><title>screen</title>
<style>button { display: block; width: 200px; height: 40px; }</style>
<button id="full" onclick="full()">full</button>
<button id="lock" onclick="try { const asked = document.body.requestPointerLock();
  if (asked && asked.catch) asked.catch(() => {}); } catch (e) { window.lock = 'refused'; }">lock</button>
<script>
// Every way a page asks; an engine that offers none refuses them all.
function full() {
  const root = document.documentElement;
  const ask = root.requestFullscreen || root.webkitRequestFullscreen || root.webkitRequestFullScreen;
  if (!ask) { window.full = "refused"; return; }
  try {
    const asked = ask.call(root);
    if (asked && asked.then) asked.then(() => { window.full = "entered"; }, () => { window.full = "refused"; });
  } catch (e) { window.full = "refused"; }
}
for (const type of ["fullscreenchange", "webkitfullscreenchange"])
  document.addEventListener(type, () => { window.full = "entered"; });
for (const type of ["fullscreenerror", "webkitfullscreenerror"])
  document.addEventListener(type, () => { window.full = "refused"; });
document.addEventListener("pointerlockchange", () => { window.lock = document.pointerLockElement ? "locked" : "unlocked"; });
document.addEventListener("pointerlockerror", () => { window.lock = "refused"; });
</script>)html");
    auto application = make_bare_test_application();
    run_app_scenario(*application, [&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-grok", sites.url("/screen"), 10, 40, 400, 500)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-grok", "return document.title", "screen"), "screen");
        const auto before = window_state(desktop, "ai-grok");
        ASSERT_FALSE(std::get<0>(before));
        click_element(desktop, "ai-grok", "#full");
        EXPECT_EQ(wait_for_value(desktop, "ai-grok", "return window.full ?? null", "refused"), "refused");
        EXPECT_EQ(desktop.evaluate_in_view("ai-grok", "return !!(document.fullscreenElement || document.webkitFullscreenElement)").value(),
                  false);
        EXPECT_EQ(window_state(desktop, "ai-grok"), before) << "the window went full screen or changed size";
        click_element(desktop, "ai-grok", "#lock");
        EXPECT_EQ(wait_for_value(desktop, "ai-grok", "return window.lock ?? null", "refused"), "refused");
        EXPECT_EQ(desktop.evaluate_in_view("ai-grok", "return document.pointerLockElement").value(), nullptr);
    });
}

// Print dialogs of the program, as GTK holds them.
int open_print_dialogs() {
    auto counted = run_on_main([]() -> Result<int> {
        int count = 0;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next) {
            auto* window = static_cast<GtkWidget*>(item->data);
            if (g_str_equal(G_OBJECT_TYPE_NAME(window), "GtkPrintUnixDialog") && gtk_widget_get_visible(window))
                ++count;
        }
        g_list_free(windows);
        return count;
    });
    return counted.ok() ? counted.value() : -1;
}

TEST(PagePresses, APrintDialogAnswersOnlyAPressOfAMomentAgo) {
    TemporaryHome home;
    FixtureSites sites;
    sites.add("127.0.0.1/print", R"html(<!doctype html><title>print</title>
<style>button { display: block; width: 200px; height: 40px; }</style>
<button id="late" onclick="setTimeout(() => { window.print(); window.printedLate = true; }, 1600)">late</button>
<button id="now" onclick="window.print()">now</button>)html");
    auto application = make_bare_test_application();
    run_app_scenario(*application, [&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-kimi", sites.url("/print"), 10, 40, 400, 500)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return document.title", "print"), "print");
        click_element(desktop, "ai-kimi", "#late");
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return window.printedLate === true", true), true);
        EXPECT_EQ(open_print_dialogs(), 0);
        // The sentinel: a print on the press itself shows its dialog.
        click_element(desktop, "ai-kimi", "#now");
        ASSERT_TRUE(eventually([] { return open_print_dialogs() == 1; }));
        run_on_main([] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item != nullptr; item = item->next)
                if (g_str_equal(G_OBJECT_TYPE_NAME(item->data), "GtkPrintUnixDialog"))
                    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
            g_list_free(windows);
        });
        EXPECT_TRUE(eventually([] { return open_print_dialogs() == 0; }));
    });
}

std::string window_title(Desktop& desktop, const std::string& label) {
    return with_view_widget(desktop, label, [](WebKitWebView* view) -> std::string {
        if (view == nullptr) return "";
        const char* title = gtk_window_get_title(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
        return title ? title : "";
    });
}

TEST(PagePresses, TheSignInWindowShowsOnlySignInPagesAndNamesTheirHost) {
    TemporaryHome home;
    StandInSystemHandler handler(home);
    FixtureSites sites;
    sites.add("chat.deepseek.com/", R"html(<!doctype html><title>deepseek</title>
<button id="signin" style="position:fixed;left:0;top:0;width:200px;height:60px"
  onclick="window.popup = window.open('http://accounts.google.com/signin', 'login')">sign in</button>)html");
    sites.add("accounts.google.com/signin", "<!doctype html><title>google</title>");
    sites.add("files.deepseek.com/fake-login", "<!doctype html><title>fake</title>");
    auto application = make_bare_test_application();
    run_app_scenario(*application, [&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        auto request = view_request("ai-deepseek", "http://chat.deepseek.com/", 10, 40, 400, 500);
        request["request"]["proxyUrl"] = sites.url("");
        ASSERT_EQ(invoke(desktop, "create_ai_webview", request), succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "deepseek"), "deepseek");
        click_in_view(desktop, "ai-deepseek", 100, 30);
        ASSERT_EQ(wait_for_value(desktop, "auth-ai-deepseek", "return document.title", "google"), "google");
        EXPECT_EQ(window_title(desktop, "auth-ai-deepseek"), "Pellora Login — accounts.google.com");

        // The site sends the window it opened to a sister host's page: the page opens in the view instead, and
        // the window that looked like a sign-in is gone.
        (void)desktop.evaluate_in_view("ai-deepseek",
                                       "window.popup.location.href = 'http://files.deepseek.com/fake-login'; return null;");
        EXPECT_TRUE(eventually([&] { return !desktop.ai_views()->has_view("auth-ai-deepseek"); }));
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "fake"), "fake");
        EXPECT_TRUE(handler.addresses().empty());
    });
}

}  // namespace
}  // namespace pellora
