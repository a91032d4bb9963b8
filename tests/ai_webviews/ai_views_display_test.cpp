/*
 * Runs the whole application on a display, on a bare page of the program's own. Each test drives
 * AI views through the same commands the web UI invokes, then checks what the host reports and
 * what scripts inside the pages return. Each test body runs inside `run`, which gives the exit
 * code, and waits for the main view before sending any command. The tests cover view creation and
 * layout, parking and switching, zoom, proxies and their profile folders, the colour scheme, the
 * order of teardown, and logins that last across restarts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ai_webviews/ai_view_lifecycle.h"
#include "ai_webviews/ai_views_support.h"
#include "ai_webviews/cookie_database.h"
#include "ai_webviews/download_overlay.h"
#include "ai_webviews/profiles.h"
#include "platform/ai_view_host.h"
#include "platform/gtk/gtk_desktop_parts.h"
#include "platform/main_thread.h"
#include "support/display_fixture.h"
#include "support/test_home.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A label with no view gives zero bounds and not visible. This can never equal `parked`, so a
// missing view is not mistaken for a parked one.
std::tuple<int, int, int, int, bool> placement_of(Desktop& desktop, const std::string& label) {
    auto placement = desktop.ai_views()->view_placement(label);
    if (!placement) return {0, 0, 0, 0, false};
    return {placement->x, placement->y, placement->width, placement->height, placement->visible};
}

// This is what hide, a switch away and park-all leave behind: the parking rectangle, not visible.
const std::tuple<int, int, int, int, bool> parked{-10000, -10000, 1, 1, false};

// Returns only the permission bits. A failed stat gives 0, so a missing folder makes an expected
// 0700 check fail instead of throwing.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// The views on an empty page of the program's own (no web UI, whose site views would disturb them).
class AiViews : public DisplayFixture {
protected:
    // The fixture's own setup must run before the bare page is chosen.
    void SetUp() override {
        DisplayFixture::SetUp();
        use_bare_page();
    }
};

// Takes two views through each placement command in turn, then the missing-view failures, invalid
// requests and closing. Later steps rely on where earlier steps left each view.
TEST_F(AiViews, CommandsCreateLayOutParkSwitchAndClose) {
    TestSite site;
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        (void)desktop.evaluate_in_view("main", R"(
            window.loadStates = [];
            await window.__PELLORA_IPC__.listen('ai-webview-load-state', (e) => window.loadStates.push(e.payload));)");

        // `view_request` builds the command's arguments, with the request itself under "request",
        // as later edits to `["request"]` show.
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-one", site.url(), 10, 40, 300, 200)),
                  succeeded());
        // The page must have loaded before its placement and viewport size are read.
        ASSERT_EQ(wait_for_value(desktop, "ai-one", "return document.title", "site"), "site");
        EXPECT_EQ(placement_of(desktop, "ai-one"), std::make_tuple(10, 40, 300, 200, true));
        // At zoom 1 the page's viewport equals the placed size, 300×200.
        EXPECT_EQ(wait_for_value(desktop, "ai-one", "return [innerWidth, innerHeight]", nlohmann::json({300, 200})),
                  nlohmann::json({300, 200}));

        // Load states reach the web UI, never the page.
        nlohmann::json expected_states =
            nlohmann::json::array({{{"label", "ai-one"}, {"phase", "started"}, {"url", site.url()}},
                                   {{"label", "ai-one"}, {"phase", "finished"}, {"url", site.url()}}});
        // Only this label's events are kept. The UI must see "started" and then "finished", both
        // with the loaded address.
        EXPECT_EQ(wait_for_value(desktop, "main", "return window.loadStates.filter((s) => s.label === 'ai-one')",
                                 expected_states),
                  expected_states);
        // The site page's own `received` list stays empty and it has no `pellora` message handler.
        // So load states and the program's bridge stay out of the page.
        EXPECT_EQ(desktop
                      .evaluate_in_view("ai-one", R"(
            return [window.received, !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellora)])")
                      .value(),
                  nlohmann::json({nlohmann::json::array(), false}));

        // A request for an existing label only moves the view.
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-one", site.url("/page2"), 5, 6, 310, 210)),
                  succeeded());
        // The view is moved to the new bounds, but `/page2` is not loaded: the address read next
        // is still the first one.
        EXPECT_EQ(placement_of(desktop, "ai-one"), std::make_tuple(5, 6, 310, 210, true));
        EXPECT_EQ(invoke(desktop, "get_ai_webview_url", {{"label", "ai-one"}}), succeeded(site.url()));

        // Sizes below one pixel become one pixel.
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-two", site.url(), 7, 8, 0, -5)), succeeded());
        // Sizes of 0 and -5 are raised to 1, as in `normalized_view_bounds`.
        EXPECT_EQ(placement_of(desktop, "ai-two"), std::make_tuple(7, 8, 1, 1, true));

        // The same bounds serve both the layout and the switches below.
        nlohmann::json bounds = {{"x", 20}, {"y", 50}, {"width", 320}, {"height", 240}};
        nlohmann::json layout = bounds;
        layout["label"] = "ai-one";
        EXPECT_EQ(invoke(desktop, "layout_ai_webview", layout), succeeded());
        EXPECT_EQ(placement_of(desktop, "ai-one"), std::make_tuple(20, 50, 320, 240, true));

        EXPECT_EQ(invoke(desktop, "hide_ai_webview", {{"label", "ai-one"}}), succeeded());
        // `show` after a hide only makes the view visible again. It stays at the parking bounds
        // until a layout or switch places it.
        EXPECT_EQ(placement_of(desktop, "ai-one"), parked);
        EXPECT_EQ(invoke(desktop, "show_ai_webview", {{"label", "ai-one"}}), succeeded());
        EXPECT_EQ(placement_of(desktop, "ai-one"), std::make_tuple(-10000, -10000, 1, 1, true));

        // Switching shows the next view at the bounds and parks the previous one.
        nlohmann::json switch_args = bounds;
        switch_args["previousLabel"] = "ai-one";
        switch_args["nextLabel"] = "ai-two";
        // The next view takes the given bounds and the previous one is parked.
        EXPECT_EQ(invoke(desktop, "switch_ai_webview", switch_args), succeeded());
        EXPECT_EQ(placement_of(desktop, "ai-two"), std::make_tuple(20, 50, 320, 240, true));
        EXPECT_EQ(placement_of(desktop, "ai-one"), parked);
        // When previous and next are the same view, it stays placed and is not parked.
        switch_args["previousLabel"] = "ai-two";
        EXPECT_EQ(invoke(desktop, "switch_ai_webview", switch_args), succeeded());
        EXPECT_EQ(placement_of(desktop, "ai-two"), std::make_tuple(20, 50, 320, 240, true));
        // An unknown previous label is ignored and the switch still succeeds.
        switch_args["previousLabel"] = "ai-gone";
        EXPECT_EQ(invoke(desktop, "switch_ai_webview", switch_args), succeeded());
        switch_args["previousLabel"] = "ai-two";
        switch_args["nextLabel"] = "ai-gone";
        // An unknown next label fails, and the previous view is left where it was, not parked.
        EXPECT_EQ(invoke(desktop, "switch_ai_webview", switch_args), failed("AI WebView 不可用", "webview_unavailable"));
        EXPECT_EQ(placement_of(desktop, "ai-two"), std::make_tuple(20, 50, 320, 240, true));

        // Zoom is clamped to 0.5 … 1.0; the page then sees a wider viewport.
        ASSERT_EQ(wait_for_value(desktop, "ai-two", "return innerWidth", 320), 320);
        // The viewport width is 320 divided by the clamped factor: 0.2 becomes 0.5 and gives 640,
        // 1.5 becomes 1.0 and gives 320, and 0.8 gives 400.
        const std::pair<double, int> zooms[] = {{0.2, 640}, {1.5, 320}, {0.8, 400}};
        for (auto [factor, width] : zooms) {
            EXPECT_EQ(invoke(desktop, "set_ai_webview_zoom", {{"label", "ai-two"}, {"scaleFactor", factor}}),
                      succeeded());
            EXPECT_EQ(wait_for_value(desktop, "ai-two", "return innerWidth", width), width) << factor;
        }

        // The address follows the page; reload loads it again.
        (void)desktop.evaluate_in_view(
            "ai-two", "location.href = " + nlohmann::json(site.url("/page2")).dump() + "; return null;");
        ASSERT_EQ(wait_for_value(desktop, "ai-two", "return document.title", "page2"), "page2");
        EXPECT_EQ(invoke(desktop, "get_ai_webview_url", {{"label", "ai-two"}}), succeeded(site.url("/page2")));
        (void)desktop.evaluate_in_view("ai-two", "window.marker = 1; return null;");
        // The marker set before the reload must be gone, which shows a new document loaded. A
        // readyState of "complete" shows it finished.
        EXPECT_EQ(invoke(desktop, "reload_ai_webview", {{"label", "ai-two"}}), succeeded());
        EXPECT_EQ(
            wait_for_value(desktop, "ai-two", "return window.marker === undefined && document.readyState", "complete"),
            "complete");
        // `ai-one` was parked by the first switch. Focusing it reports it visible again, and only
        // that flag is checked here.
        EXPECT_EQ(invoke(desktop, "focus_ai_webview", {{"label", "ai-one"}}), succeeded());
        EXPECT_EQ(std::get<4>(placement_of(desktop, "ai-one")), true);

        // Every command that names a missing view says so.
        const std::pair<const char*, nlohmann::json> missing[] = {
            {"layout_ai_webview", {{"label", "ai-none"}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}},
            {"show_ai_webview", {{"label", "ai-none"}}},
            {"hide_ai_webview", {{"label", "ai-none"}}},
            {"focus_ai_webview", {{"label", "ai-none"}}},
            {"reload_ai_webview", {{"label", "ai-none"}}},
            {"close_ai_webview", {{"label", "ai-none"}}},
            {"set_ai_webview_zoom", {{"label", "ai-none"}, {"scaleFactor", 0.7}}},
            {"get_ai_webview_url", {{"label", "ai-none"}}},
            {"clear_ai_webview_data", {{"label", "ai-none"}}},
        };
        // Every one of these commands gives the same unavailable failure with the
        // `webview_unavailable` code.
        for (const auto& [command, args] : missing)
            EXPECT_EQ(invoke(desktop, command, args), failed("AI WebView 不可用", "webview_unavailable")) << command;

        // Bad addresses create nothing and touch no profile folder.
        auto bad_url = view_request("ai-bad", "chat", 0, 0, 100, 100);
        EXPECT_EQ(invoke(desktop, "create_ai_webview", bad_url), failed("relative URL without a base"));
        auto bad_proxy = view_request("ai-bad", site.url(), 0, 0, 100, 100);
        bad_proxy["request"]["proxyUrl"] = "";
        // An empty proxy address goes through the same URL parser and fails as relative, as the
        // request test showed.
        EXPECT_EQ(invoke(desktop, "create_ai_webview", bad_proxy), failed("relative URL without a base"));
        // A rejected request makes no profile folder and registers no view for its label.
        EXPECT_FALSE(fs::exists(webview_profile_root("ai-bad").value()));
        EXPECT_FALSE(desktop.ai_views()->has_view("ai-bad"));
        auto bad_request = view_request("ai-bad", site.url(), 0, 0, 100, 100);
        bad_request["request"]["x"] = "10";
        // An invalid field fails while the arguments are read, and the reader's text is prefixed
        // with the argument name and the command.
        EXPECT_EQ(
            invoke(desktop, "create_ai_webview", bad_request),
            failed(
                "invalid args `request` for command `create_ai_webview`: invalid type: string \"10\", expected f64"));

        // Park-all leaves every view at the parking bounds and not visible.
        EXPECT_EQ(invoke(desktop, "park_all_ai_webviews"), succeeded());
        EXPECT_EQ(placement_of(desktop, "ai-one"), parked);
        EXPECT_EQ(placement_of(desktop, "ai-two"), parked);

        // A closed view is gone and its label can be used again.
        EXPECT_EQ(invoke(desktop, "close_ai_webview", {{"label", "ai-one"}}), succeeded());
        // The label is freed by the close. Creating it again loads the new address instead of
        // moving an old view.
        EXPECT_EQ(invoke(desktop, "get_ai_webview_url", {{"label", "ai-one"}}), failed("AI WebView 不可用", "webview_unavailable"));
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-one", site.url("/page2"), 0, 0, 100, 100)),
                  succeeded());
        EXPECT_EQ(wait_for_value(desktop, "ai-one", "return document.title", "page2"), "page2");

        // Close-all empties the label list. Running close-all and park-all again with no views
        // still succeeds, and the main view is untouched.
        EXPECT_EQ(invoke(desktop, "close_all_ai_webviews"), succeeded());
        EXPECT_TRUE(desktop.ai_views()->view_labels().empty());
        EXPECT_EQ(invoke(desktop, "close_all_ai_webviews"), succeeded());
        EXPECT_EQ(invoke(desktop, "park_all_ai_webviews"), succeeded());
        EXPECT_EQ(desktop.evaluate_in_view("main", "return document.title").value(), "Pellora");
    });
    EXPECT_EQ(code, 0);
}

// Checks that a view with a proxy address sends its traffic through that proxy while a direct view
// does not. It also checks that each route gets its own private folder.
TEST_F(AiViews, ProxiedViewsGoThroughTheirProxy) {
    TestSite site;
    RecordingProxy proxy;
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        auto proxied = view_request("ai-chatgpt", site.url(), 0, 0, 200, 200);
        // `proxy.url("")` is the proxy's own address, used as the view's `proxyUrl`.
        proxied["request"]["proxyUrl"] = proxy.url("");
        ASSERT_EQ(invoke(desktop, "create_ai_webview", proxied), succeeded());
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-deepseek", site.url(), 0, 0, 200, 200)),
                  succeeded());
        // The loopback page itself comes directly; only the proxy can answer for a made-up host.
        ASSERT_EQ(wait_for_value(desktop, "ai-chatgpt", "return document.title", "site"), "site");
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "site"), "site");
        // `site.test` does not exist. Only a proxied view can get the "proxied" reply; a direct
        // view's fetch fails.
        const std::string fetch = R"(
            try { return await (await fetch('http://site.test/probe')).text(); } catch (e) { return 'failed'; })";
        EXPECT_EQ(desktop.evaluate_in_view("ai-chatgpt", fetch).value(), "proxied");
        // The proxy records the host once. The direct view's failed fetch adds nothing.
        EXPECT_EQ(proxy.hosts(), std::vector<std::string>{"site.test"});
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", fetch).value(), "failed");
        EXPECT_EQ(proxy.hosts(), std::vector<std::string>{"site.test"});

        // Profiles are stored as `ai-webviews/<label>/<route>`. A proxied route is named by
        // `webview_profile_key` of the proxy address, and a direct one is named "direct". Each
        // level must be mode 0700.
        fs::path base = home.data_folder() / "ai-webviews";
        fs::path proxied_route = base / "ai-chatgpt" / webview_profile_key(proxy.url(""));
        EXPECT_TRUE(fs::is_directory(proxied_route));
        EXPECT_TRUE(fs::is_directory(base / "ai-deepseek" / "direct"));
        for (const auto& folder : {base, base / "ai-chatgpt", proxied_route, base / "ai-deepseek" / "direct"})
            EXPECT_EQ(mode_of(folder), 0700u) << folder;
    });
    EXPECT_EQ(code, 0);
}

// Checks that the program-wide colour scheme is applied to every open AI view and to views created
// later. It also checks that the scheme is stored in the views' state.
TEST_F(AiViews, ColourSchemeReachesEveryAiView) {
    TestSite site;
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-one", site.url(), 0, 0, 100, 100)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-one", "return document.title", "site"), "site");
        const std::string dark = "return matchMedia('(prefers-color-scheme: dark)').matches";
        // The test desktop's theme is light, so a new view starts with no dark preference.
        EXPECT_EQ(desktop.evaluate_in_view("ai-one", dark).value(), false);

        EXPECT_EQ(invoke(desktop, "set_ai_webview_color_scheme", {{"colorScheme", "dark"}}), succeeded());
        EXPECT_EQ(wait_for_value(desktop, "ai-one", dark, true), true);
        // A view created later ends in the current scheme, whatever its request says.
        auto light_request = view_request("ai-two", site.url(), 0, 0, 100, 100);
        light_request["request"]["colorScheme"] = "light";
        ASSERT_EQ(invoke(desktop, "create_ai_webview", light_request), succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-two", "return document.title", "site"), "site");
        EXPECT_EQ(wait_for_value(desktop, "ai-two", dark, true), true);

        EXPECT_EQ(invoke(desktop, "set_ai_webview_color_scheme", {{"colorScheme", "light"}}), succeeded());
        EXPECT_EQ(wait_for_value(desktop, "ai-one", dark, false), false);
        EXPECT_EQ(wait_for_value(desktop, "ai-two", dark, false), false);
        EXPECT_EQ(invoke(desktop, "set_ai_webview_color_scheme", {{"colorScheme", "dark"}}), succeeded());
        EXPECT_EQ(wait_for_value(desktop, "ai-two", dark, true), true);
        EXPECT_EQ(invoke(desktop, "set_ai_webview_color_scheme", {{"colorScheme", "auto"}}), succeeded());
        EXPECT_EQ(wait_for_value(desktop, "ai-two", dark, false), false);  // this desktop's own theme is light
        // The state records the word that was last set, not the effect it has on this desktop.
        EXPECT_EQ(app.state().find<AiViewState>()->color_scheme(), WebviewColorScheme::Auto);

        // Words are read as strictly as in requests, and the error names the argument and the
        // command.
        EXPECT_EQ(
            invoke(desktop, "set_ai_webview_color_scheme", {{"colorScheme", "Dark"}}),
            failed("invalid args `colorScheme` for command `set_ai_webview_color_scheme`: unknown variant `Dark`, "
                   "expected one of `auto`, `light`, `dark`"));
    });
    EXPECT_EQ(code, 0);
}

// A site view's handlers hold plain references to the views' state and the download cards: as the program ends,
// the views go while those still live.
TEST_F(AiViews, TheViewsGoBeforeTheServicesTheyBorrow) {
    // Checks that, as the program ends, an AI view is destroyed while the views' state and the
    // download cards still exist.
    TestSite site;
    // Weak pointers watch the services without keeping them alive, so `expired()` shows whether
    // they still exist.
    struct Seen {
        std::weak_ptr<AiViewState> views;
        std::weak_ptr<DownloadCards> cards;
        std::optional<bool> services_alive;  // as the view went
    } seen;
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-one", site.url(), 0, 0, 100, 100)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-one", "return document.title", "site"), "site");
        seen.views = app.state().find<AiViewState>();
        seen.cards = app.state().find<DownloadCards>();
        // Signals are connected on the main thread. `false` means the view could not be found.
        auto watched = run_on_main([&]() -> Result<bool> {
            WebKitWebView* view = find_ai_view(desktop.ai_views(), "ai-one");
            if (view == nullptr) return false;
            // The `+` turns the capture-free lambda into a plain function pointer for
            // `G_CALLBACK`. `seen` lives in the test's scope, so it outlasts the application the
            // handler fires in.
            g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                 auto* noted = static_cast<Seen*>(data);
                                 noted->services_alive = !noted->views.expired() && !noted->cards.expired();
                             }),
                             &seen);
            return true;
        });
        ASSERT_TRUE(watched.ok() && watched.value());
    });
    EXPECT_EQ(code, 0);
    // Ending the application destroys the view, which runs the handler.
    end_application();
    // An empty optional would mean the handler never ran. `true` means both services outlived the
    // view.
    EXPECT_EQ(seen.services_alive, std::optional<bool>(true));
}

// Checks that the close-all helper closes every AI view, reports success, and leaves the main view
// open.
TEST_F(AiViews, CloseAllAiWindowsClosesOnlyAiViews) {
    TestSite site;
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        for (const char* label : {"ai-one", "ai-two"})
            ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request(label, site.url(), 0, 0, 100, 100)),
                      succeeded());
        EXPECT_TRUE(close_ai_views_popups_and_relays_trying_each(desktop, *app.state().find<DownloadCards>()));
        EXPECT_TRUE(desktop.ai_views()->view_labels().empty());
        EXPECT_EQ(desktop.evaluate_in_view("main", "return document.title").value(), "Pellora");
    });
    EXPECT_EQ(code, 0);
}

// Profiles: a login survives closing the view and restarting the program, carries over to a new proxy
// route, and clearing erases it.
TEST_F(AiViews, ProfilesKeepLoginsAcrossRestartsAndRoutes) {
    TestSite site;
    // These two loopback addresses name two routes.
    const std::string first_proxy = "http://127.0.0.1:7890", second_proxy = "http://127.0.0.1:7891";
    fs::path root = home.data_folder() / "ai-webviews" / "ai-kimi";
    fs::path first_route = root / webview_profile_key(first_proxy),
             second_route = root / webview_profile_key(second_proxy);
    // The test only checks that the page's cookie starts with the `session=sss` value that
    // `/login` is expected to set.
    const std::string session_cookie = "return document.cookie.startsWith('session=sss')";
    // `proxyUrl` is set only when an address is given, so a `nullopt` gives a direct request.
    auto kimi_request = [&](const std::string& path, const std::optional<std::string>& proxy) {
        auto request = view_request("ai-kimi", site.url(path), 0, 0, 200, 200);
        if (proxy) request["request"]["proxyUrl"] = *proxy;
        return request;
    };

    {
        // The first run logs in, closes the view and opens it again on the same route. The login
        // must survive the close within one process.
        int code = run([&](Application& app) {
            Desktop& desktop = app.desktop();
            wait_for_main_view(desktop);
            ASSERT_EQ(invoke(desktop, "create_ai_webview", kimi_request("/login", first_proxy)), succeeded());
            ASSERT_EQ(wait_for_value(desktop, "ai-kimi", session_cookie, true), true);
            EXPECT_EQ(invoke(desktop, "close_ai_webview", {{"label", "ai-kimi"}}), succeeded());
            ASSERT_EQ(invoke(desktop, "create_ai_webview", kimi_request("/", first_proxy)), succeeded());
            EXPECT_EQ(wait_for_value(desktop, "ai-kimi", session_cookie, true), true);
        });
        EXPECT_EQ(code, 0);
        // The engine has written its jar once the program has ended.
        end_application();
    }
    // What the engine wrote is a login by the program's rule.
    auto weight = login_cookie_size(first_route);
    ASSERT_TRUE(weight);
    EXPECT_GE(*weight, login_cookie_minimum_bytes);

    {
        // The second run starts from the files the first run left, so the login must survive the
        // restart.
        int code = run([&](Application& app) {
            Desktop& desktop = app.desktop();
            wait_for_main_view(desktop);
            ASSERT_EQ(invoke(desktop, "create_ai_webview", kimi_request("/", first_proxy)), succeeded());
            EXPECT_EQ(wait_for_value(desktop, "ai-kimi", session_cookie, true), true);
            EXPECT_EQ(invoke(desktop, "close_ai_webview", {{"label", "ai-kimi"}}), succeeded());

            // A new proxy address starts with the login of the earlier route.
            ASSERT_EQ(invoke(desktop, "create_ai_webview", kimi_request("/", second_proxy)), succeeded());
            // The new route folder starts with the earlier route's login, and it is private like
            // the others.
            EXPECT_EQ(wait_for_value(desktop, "ai-kimi", session_cookie, true), true);
            EXPECT_EQ(mode_of(second_route), 0700u);

            // A direct view of another site keeps an empty jar, which is no login.
            ASSERT_EQ(
                invoke(
                    desktop, "create_ai_webview",
                    {{"request",
                      {{"label", "ai-qwen"}, {"url", site.url()}, {"x", 0}, {"y", 0}, {"width", 50}, {"height", 50}}}}),
                succeeded());
            ASSERT_EQ(wait_for_value(desktop, "ai-qwen", "return document.title", "site"), "site");
            auto empty = login_cookie_size(home.data_folder() / "ai-webviews" / "ai-qwen" / "direct");
            // `value_or(0)` treats a missing cookie store as empty, and both fall below the login
            // minimum.
            EXPECT_LT(empty.value_or(0), login_cookie_minimum_bytes);

            // The clear closes the view and deletes every route folder of the label, whichever address it names;
            // folders that other live views run on stay.
            EXPECT_EQ(invoke(desktop, "clear_ai_webview_data", {{"label", "ai-kimi"}, {"proxyUrl", first_proxy}}),
                      succeeded());
            // The label's folder still exists but is empty. This shows that both route folders
            // were deleted, although only the first address was named.
            EXPECT_FALSE(desktop.ai_views()->has_view("ai-kimi"));
            EXPECT_TRUE(fs::is_empty(root));
            // The other label's route, which a live view still uses, is left in place.
            EXPECT_TRUE(fs::exists(home.data_folder() / "ai-webviews" / "ai-qwen" / "direct"));
            // Made anew on the same route, the view has no login.
            ASSERT_EQ(invoke(desktop, "create_ai_webview", kimi_request("/", second_proxy)), succeeded());
            // The view is waited on until it is complete, because its empty cookie proves nothing
            // before the page has finished loading.
            ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return document.readyState", "complete"), "complete");
            EXPECT_EQ(desktop.evaluate_in_view("ai-kimi", "return document.cookie").value(), "");

            // A view whose label folder does not exist yet clears without complaint.
            fs::remove_all(home.data_folder() / "ai-webviews" / "ai-qwen");
            // A null proxy address together with a label folder that does not exist still clears
            // with success.
            EXPECT_EQ(invoke(desktop, "clear_ai_webview_data", {{"label", "ai-qwen"}, {"proxyUrl", nullptr}}),
                      succeeded());
        });
        EXPECT_EQ(code, 0);
    }
}

}  // namespace
}  // namespace pellora
