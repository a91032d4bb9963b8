#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <tuple>

#include "ai_webviews/page_policy_support.h"

namespace pellora {
namespace {

using namespace testing;
using namespace std::chrono_literals;

using PagePresses = PagePolicyFixture;

// The user's sentinels in the top-level page: a mail link and a file of the page's own. Whatever the page did
// with presses before them would have gone out or been saved before them.
constexpr const char* sentinel_links = R"html(
<a id="mail" href="mailto:sentinel@example.org">mail</a>
<a id="save" download="sentinel.txt">save</a>
<script>document.getElementById("save").href = URL.createObjectURL(new Blob(["sentinel"]));</script>)html";

// `wait_for(1)` returns as soon as at least one address is logged. An address the page sent out
// earlier would already sit ahead of the mail link's, so the vector would hold two entries and the
// equality fails. The download list is checked the same way, sorted, for exactly the one sentinel
// file.
void expect_only_the_sentinels(Desktop& desktop, const std::string& label, const StandInSystemHandler& handler) {
    click_element(desktop, label, "#mail");
    EXPECT_EQ(handler.wait_for(1), std::vector<std::string>{"mailto:sentinel@example.org"});
    click_element(desktop, label, "#save");
    EXPECT_EQ(saved_file_names(desktop, 1), std::vector<std::string>{"sentinel.txt"});
}

// Three clicks that each only load hidden frames of addresses the page asks for again once the presses have
// ended: as the top-level page's address, as a download link and as a new window.
void add_banking_pages(FixtureSites& sites) {
    const std::string other = sites.other_url();
    // Each press of #bank loads two hidden frames, the outside address and one of three blob
    // files, and counts up `window.banked`. After the third press the page waits for the word,
    // then tries each banked index three ways: as the top-level address, as a download and as a
    // new window. The 150 ms pauses let each attempt settle before the next.
    sites.add("127.0.0.1/bank", R"html(<!doctype html><title>bank</title>
<style>a, button { display: block; width: 200px; height: 30px; }</style>
<button id="bank" onclick="bank()">bank</button>)html" +
                                    std::string(sentinel_links) + wait_for_go + R"html(
<script>
const other = ")html" + other + R"html(";
const files = [0, 1, 2].map((i) => URL.createObjectURL(new Blob(["banked " + i], { type: "text/plain" })));
const hidden = (src) => { const f = document.createElement("iframe"); f.style.display = "none"; f.src = src;
  document.body.appendChild(f); };
let banked = 0;
function bank() {
  const i = banked++;
  hidden(other + "/outside?banked=" + i);
  hidden(files[i]);
  window.banked = banked;
  if (banked === 3) whenGo(spendLater);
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
    // Gives the hidden frames and any navigation a real page to load instead of the server's 404.
    sites.add("localhost/outside", "<!doctype html><title>outside</title>");
}

// The frames load while the presses are alive, so they are the page's chance to bank them. The
// title staying "bank" shows the top-level navigations did not take. The sentinels show no window
// or address went out and no banked file was saved. The 20 s wait covers the nine attempts with
// their pauses.
TEST_F(PagePresses, PressesCannotBeBankedInHiddenFramesAndSpentLater) {
    // Presses end after 500 ms, so `after_the_presses_ended` waits less than a whole second.
    use_short_presses();
    add_banking_pages(pages);
    run_with_view("ai-deepseek", pages.url("/bank"), [&](Desktop& desktop) {
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "bank"), "bank");
        for (int i = 0; i < 3; ++i) click_element(desktop, "ai-deepseek", "#bank");
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return window.banked", 3), 3);
        after_the_presses_ended(desktop, "ai-deepseek");
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return window.spent === true", true, 20s), true);
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", "return document.title").value(), "bank");
        expect_only_the_sentinels(desktop, "ai-deepseek", handler);
    });
}

// Clicks whose navigations reach an outside address only after a slow redirect, once on their own and once
// after the same press already opened a window. Each redirect is answered once its gate is open.
struct RedirectGates {
    // Shared so the copies captured by the server's handler keep the gates alive, even though the
    // server stops only when the fixture goes, after this local struct.
    std::shared_ptr<Gate> slow = std::make_shared<Gate>();
    std::shared_ptr<Gate> twice = std::make_shared<Gate>();
};

void add_redirect_pages(FixtureSites& sites, const RedirectGates& gates) {
    const std::string other = sites.other_url();
    sites.add("127.0.0.1/redirects", R"html(<!doctype html><title>redirects</title>
<style>a, button { display: block; width: 200px; height: 30px; }</style>
<a id="slow" href="/slow-redirect?to=slow">slow</a>
<button id="twice" onclick="window.open(')html" + other + R"html(/outside?twice=window', '_blank');
  location.href = '/slow-redirect?to=twice-navigation';">twice</button>)html" + std::string(sentinel_links));
    // "to=slow" uses the slow gate and any other value the twice gate. The value is carried on, so
    // the first click ends at "/outside?slow" and the second at "/outside?twice-navigation".
    sites.add("127.0.0.1/slow-redirect", [other, gates](const httplib::Request& request, httplib::Response& response) {
        (request.get_param_value("to") == "slow" ? gates.slow : gates.twice)->pass();
        response.status = 302;
        response.set_header("Location", other + "/hop?to=" + request.get_param_value("to"));
    });
    sites.add("localhost/hop", [other](const httplib::Request& request, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", other + "/outside?" + request.get_param_value("to"));
    });
    // The final page of both redirect chains, answered with 200 rather than 404.
    sites.add("localhost/outside", "<!doctype html><title>outside</title>");
}

// Only the slow link's outside address and the twice button's window may be handed out. The twice
// button's navigation, whose press the window already spent, must not be, even after it waits at
// the gate.
TEST_F(PagePresses, ANavigationKeepsItsPressThroughSlowRedirectsAndSpendsItOnce) {
    use_short_presses();
    RedirectGates gates;
    add_redirect_pages(pages, gates);
    const std::string other = pages.other_url();
    // Each redirect comes only once the press behind it has ended on its own. Its request comes after the
    // program counted the press, so a press that ends is that one.
    auto redirect_after_the_press = [&](Desktop& desktop, Gate& gate, long asked) {
        // `asked` counts every slow-redirect request so far: 1 after the first click, 2 after the
        // second. So this waits for the request of the current click.
        ASSERT_TRUE(eventually([&] {
            auto requests = pages.requests();
            return std::count(requests.begin(), requests.end(), "127.0.0.1/slow-redirect") == asked;
        }));
        // The press must have lapsed before the redirect is answered, so only a press the
        // navigation keeps can let it out.
        wait_for_the_presses_to_end(desktop, "ai-deepseek");
        gate.open();
    };
    run_with_view("ai-deepseek", pages.url("/redirects"), [&](Desktop& desktop) {
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "redirects"), "redirects");
        click_element(desktop, "ai-deepseek", "#slow");
        redirect_after_the_press(desktop, *gates.slow, 1);
        // The navigation kept its press across both redirects, and its final address went to the
        // desktop handler.
        EXPECT_EQ(handler.wait_for(1), std::vector<std::string>{other + "/outside?slow"});
        // The window took the press; the navigation it also started ends outside with nothing left to spend.
        click_element(desktop, "ai-deepseek", "#twice");
        redirect_after_the_press(desktop, *gates.twice, 2);
        // At least two entries: the earlier slow address and the window's address.
        const auto handed_out = handler.wait_for(2);
        // Exactly two, so the navigation that ends at "/outside?twice-navigation" has not gone out
        // by now.
        ASSERT_EQ(handed_out.size(), 2u);
        EXPECT_EQ(handed_out.back(), other + "/outside?twice=window");
        auto fetched = [&] {
            auto requests = pages.requests();
            return std::count(requests.begin(), requests.end(), "localhost/hop") == 2;
        };
        // Both redirect chains have passed the hop, so the twice navigation had its chance to go
        // out before the sentinel is pressed.
        ASSERT_TRUE(eventually(fetched));
        click_element(desktop, "ai-deepseek", "#mail");
        EXPECT_EQ(handler.wait_for(3), (std::vector<std::string>{other + "/outside?slow", other + "/outside?twice=window",
                                                                 "mailto:sentinel@example.org"}));
        // The outside navigations left the view on its own page.
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", "return document.title").value(), "redirects");
    });
}

// A frame of another origin that, on a press inside it or on a message the top-level page sends it on the
// user's press, tries everything a press buys: a window, a file of its own, a mail address, and moving the page.
void add_framed_pages(FixtureSites& sites) {
    // The top-level page's own origin, used by the frame to try moving the top-level page to
    // /moved.
    const std::string site = "http://127.0.0.1:" + std::to_string(sites.port());
    const std::string other = sites.other_url();
    // `window.marker` would vanish if the page were replaced. `window.acted` records each reason
    // the frame reports back once it has tried everything.
    sites.add("127.0.0.1/framed", R"html(<!doctype html><title>framed</title>
<style>a, button, p { display: block; width: 200px; height: 30px; margin: 0; }</style>
<button id="pass" onclick="frames[0].postMessage('act', '*')">pass</button>
<p id="blank">blank</p>)html" + std::string(sentinel_links) + R"html(
<iframe src=")html" + other + R"html(/frame" width="300" height="120"></iframe>
<script>window.marker = 1; window.acted = [];
addEventListener("message", (e) => window.acted.push(e.data));</script>)html");
    sites.add("127.0.0.1/moved", "<!doctype html><title>moved</title>");
    // `act` reports to the parent last, after its pauses. An entry in `acted` therefore means the
    // window, the download, the top-level move and the mail navigation have all been tried.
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
    // The address the frame's new window asks for, answered with a page rather than 404.
    sites.add("localhost/outside", "<!doctype html><title>outside</title>");
}

// No short presses: the frame acts while the user's press is still alive, so a refusal here comes
// from the frame not being the top-level page.
TEST_F(PagePresses, OnlyTheTopLevelPageActsOnAPress) {
    add_framed_pages(pages);
    run_with_view("ai-deepseek", pages.url("/framed"), [&](Desktop& desktop) {
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "framed"), "framed");
        // The frame's page was requested, so the frame is there before the click lands on it.
        ASSERT_TRUE(eventually([&] {
            auto requests = pages.requests();
            return std::find(requests.begin(), requests.end(), "localhost/frame") != requests.end();
        }));
        // A press in the frame.
        auto frame = element_centre(desktop, "ai-deepseek", "iframe");
        // The iframe is 300 x 120, so its centre minus (150, 60) is its top-left corner. Adding
        // (100, 30) lands on the frame's 200 x 60 act button.
        click_in_view(desktop, "ai-deepseek", frame[0].get<double>() - 150 + 100, frame[1].get<double>() - 60 + 30);
        // The frame ran `act` to its end on the click.
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return window.acted", nlohmann::json({"click"})),
                  nlohmann::json({"click"}));
        // A press in the page, passed to the frame in a message.
        click_element(desktop, "ai-deepseek", "#pass");
        // The frame ran `act` again, this time on the message the press in the top-level page set
        // off.
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return window.acted", nlohmann::json({"click", "message"})),
                  nlohmann::json({"click", "message"}));
        // Neither attempt moved the top-level page to /moved.
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", "return [window.marker, document.title]").value(),
                  nlohmann::json({1, "framed"}));
        // The focus is back in the page before the sentinels, as it would be after any click of the user there.
        click_element(desktop, "ai-deepseek", "#blank");
        // Nothing from the frame went out: no window address, no mail address and no frame file,
        // only the sentinels.
        expect_only_the_sentinels(desktop, "ai-deepseek", handler);
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", "return [window.marker, document.title]").value(),
                  nlohmann::json({1, "framed"}));
    });
}

// The state of the window a view sits in: whether it is full screen, and its size.
std::tuple<bool, int, int> window_state(Desktop& desktop, const std::string& label) {
    // Read on the main thread, as GTK requires.
    return with_view_widget(desktop, label, [](WebKitWebView* view) {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        // GDK's window state carries the full screen flag; the size comes from the GtkWindow.
        const bool full = (gdk_window_get_state(gtk_widget_get_window(top)) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(top), &width, &height);
        return std::make_tuple(full, width, height);
    });
}

// The page asks for full screen and pointer lock on real clicks. Both must come back refused, and
// the window must keep its state and size.
TEST_F(PagePresses, APageTakesNeitherTheScreenNorThePointer) {
    pages.add("127.0.0.1/screen", R"html(<!doctype html><title>screen</title>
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
    run_with_view("ai-grok", pages.url("/screen"), [&](Desktop& desktop) {
        ASSERT_EQ(wait_for_value(desktop, "ai-grok", "return document.title", "screen"), "screen");
        const auto before = window_state(desktop, "ai-grok");
        // The window is not full screen to begin with, so a change after the click would be seen.
        ASSERT_FALSE(std::get<0>(before));
        click_element(desktop, "ai-grok", "#full");
        // "refused" is set by a missing API, a thrown error, a rejected promise or an error event.
        // A change event would set "entered" and fail the check.
        EXPECT_EQ(wait_for_value(desktop, "ai-grok", "return window.full ?? null", "refused"), "refused");
        EXPECT_EQ(desktop.evaluate_in_view("ai-grok", "return !!(document.fullscreenElement || document.webkitFullscreenElement)").value(),
                  false);
        // The tuple compares the full screen flag and both sizes.
        EXPECT_EQ(window_state(desktop, "ai-grok"), before) << "the window went full screen or changed size";
        click_element(desktop, "ai-grok", "#lock");
        EXPECT_EQ(wait_for_value(desktop, "ai-grok", "return window.lock ?? null", "refused"), "refused");
        // No element holds the pointer after the lock request.
        EXPECT_EQ(desktop.evaluate_in_view("ai-grok", "return document.pointerLockElement").value(), nullptr);
    });
}

// The late button calls print only after the presses ended and the word came. The now button
// prints on the press itself.
TEST_F(PagePresses, APrintDialogAnswersOnlyAPressOfAMomentAgo) {
    use_short_presses();
    pages.add("127.0.0.1/print", R"html(<!doctype html><title>print</title>
<style>button { display: block; width: 200px; height: 40px; }</style>
<button id="late" onclick="window.clicked = true; whenGo(() => { window.print(); window.printedLate = true; })">late</button>
<button id="now" onclick="window.print()">now</button>)html" +
                                     std::string(wait_for_go));
    run_with_view("ai-kimi", pages.url("/print"), [&](Desktop& desktop) {
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return document.title", "print"), "print");
        click_element(desktop, "ai-kimi", "#late");
        // The press reached the page before it is left to end.
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return window.clicked === true", true), true);
        after_the_presses_ended(desktop, "ai-kimi");
        // `print()` was called and returned, so a dialog, had it been allowed, would already be
        // counted.
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return window.printedLate === true", true), true);
        // Zero, not -1, so the main loop answered and there was no dialog.
        EXPECT_EQ(open_print_dialogs(), 0);
        // The sentinel: a print on the press itself shows its dialog.
        click_element(desktop, "ai-kimi", "#now");
        // One dialog: the press of a moment ago is honoured.
        ASSERT_TRUE(eventually([] { return open_print_dialogs() == 1; }));
        // Closes the dialog so it does not outlive the test.
        cancel_print_dialogs();
        EXPECT_TRUE(eventually([] { return open_print_dialogs() == 0; }));
    });
}

// The title of the toplevel window holding a view, or "" when there is no such view or no title.
std::string window_title(Desktop& desktop, const std::string& label) {
    return with_view_widget(desktop, label, [](WebKitWebView* view) -> std::string {
        // `with_view_widget` passes whatever `find_ai_view` finds, and this view may be gone.
        if (view == nullptr) return "";
        const char* title = gtk_window_get_title(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
        return title ? title : "";
    });
}

// The view's address is not on the loopback site, so `run_with_view` gives the view the fixture as
// its proxy, and the made-up hosts resolve to registered pages.
TEST_F(PagePresses, TheSignInWindowShowsOnlySignInPagesAndNamesTheirHost) {
    pages.add("chat.deepseek.com/", R"html(<!doctype html><title>deepseek</title>
<button id="signin" style="position:fixed;left:0;top:0;width:200px;height:60px"
  onclick="window.popup = window.open('http://accounts.google.com/signin', 'login')">sign in</button>)html");
    pages.add("accounts.google.com/signin", "<!doctype html><title>google</title>");
    pages.add("files.deepseek.com/fake-login", "<!doctype html><title>fake</title>");
    run_with_view("ai-deepseek", "http://chat.deepseek.com/", [&](Desktop& desktop) {
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "deepseek"), "deepseek");
        // Inside the fixed 200 x 60 sign-in button at the view's top-left.
        click_in_view(desktop, "ai-deepseek", 100, 30);
        // The popup named "login" comes up as its own view, labelled "auth-" plus the view's
        // label.
        ASSERT_EQ(wait_for_value(desktop, "auth-ai-deepseek", "return document.title", "google"), "google");
        // The title ends with the host of the sign-in page the window shows.
        EXPECT_EQ(window_title(desktop, "auth-ai-deepseek"), "Pellora Login — accounts.google.com");

        // The site sends the window it opened to a sister host's page: the page opens in the view instead, and
        // the window that looked like a sign-in is gone.
        (void)desktop.evaluate_in_view("ai-deepseek",
                                       "window.popup.location.href = 'http://files.deepseek.com/fake-login'; return null;");
        // The sign-in view is removed once its page leaves the sign-in host.
        EXPECT_TRUE(eventually([&] { return !desktop.ai_views()->has_view("auth-ai-deepseek"); }));
        // The address the popup was sent to now shows in the view itself.
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "fake"), "fake");
        // The redirect stayed inside the program: nothing went to the desktop handler.
        EXPECT_TRUE(handler.addresses().empty());
    });
}

}  // namespace
}  // namespace pellora
