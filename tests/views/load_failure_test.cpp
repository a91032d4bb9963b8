// A page of an AI view that cannot be loaded is replaced by the program's own page, which says in Chinese what
// failed and loads the address again; a load that never gets an answer ends as such a page too.

#include <gtest/gtest.h>

#include "ai_webviews/ai_views_support.h"
#include "config/settings_file.h"
#include "support/app_scenario.h"
#include "support/test_home.h"
#include "views/views_support.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using testing::invoke;
using testing::js;
using testing::succeeded;
using testing::view_request;
using testing::wait_for_value;

// The error page's kind in a view, or null while another page is shown.
const char* const shown_kind = "return document.querySelector('.pellora-load-error')?.dataset.kind ?? null";

// Long enough for a load that gets no answer at all to be given up.
constexpr auto given_up = 90s;

struct FailureCase {
    std::string label;
    std::string url;
    std::optional<std::string> proxy;
    std::string kind;
    std::string title;
    std::string reason_mentions;
};

using LoadFailures = testing::DisplayFixture;

TEST_F(LoadFailures, EachFailureSaysWhatFailedAndTheRetryLoadsTheAddressAgain) {
    testing::SilentServer closing(testing::SilentServer::Mode::Close);
    testing::SilentServer holding(testing::SilentServer::Mode::Hold);
    // A site that answers with an error status the engine cannot show, until it recovers.
    std::atomic<bool> recovered{false};
    testing::LoopbackServer failing;
    failing.server().Get("/", [&](const httplib::Request&, httplib::Response& response) {
        if (recovered) {
            response.set_content("<!doctype html><title>recovered</title>", "text/html");
            return;
        }
        response.status = 503;
        response.set_content("down", "application/octet-stream");
    });
    failing.start();
    testing::StandinCore refusing(home.root(), "standin-refuse-proxy: true");
    testing::StandinCore tunnel_closing(home.root(), "standin-forward: true", closing.port());
    testing::StandinCore tunnel_holding(home.root(), "standin-forward: true", holding.port());
    ASSERT_TRUE(refusing.ready() && tunnel_closing.ready() && tunnel_holding.ready());
    const int refused_port = testing::closed_port();

    // The proxied sites are named under .test, so nothing is ever looked up: the proxy takes the name as it is.
    const std::vector<FailureCase> cases = {
        {"ai-refused", "http://127.0.0.1:" + std::to_string(refused_port) + "/", std::nullopt, "connection-refused",
         "网站拒绝连接", "127.0.0.1"},
        {"ai-lost", "http://127.0.0.1:" + std::to_string(closing.port()) + "/", std::nullopt, "connection-lost",
         "连接中断", "127.0.0.1"},
        {"ai-error", failing.url("/"), std::nullopt, "server-error", "网站暂时无法访问", "HTTP 503"},
        {"ai-proxy-down", "https://chat.pellora.test/", "http://127.0.0.1:" + std::to_string(testing::closed_port()),
         "proxy-unreachable", "无法连接代理", "本地代理"},
        {"ai-proxy-refuses", "https://chat.pellora.test/", refusing.proxy_url(), "proxy-failed", "代理无法访问网站",
         "chat.pellora.test"},
        {"ai-tunnel-closes", "https://chat.pellora.test/", tunnel_closing.proxy_url(), "proxy-failed",
         "代理无法访问网站", "chat.pellora.test"},
        {"ai-tunnel-hangs", "https://chat.pellora.test/", tunnel_holding.proxy_url(), "timed-out", "连接超时",
         "chat.pellora.test"},
    };

    // The hanging tunnel times out well before the program's own limit; every other case fails on its own long
    // before this one.
    use_bare_page();
    context.page_answer_limit = 8s;
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        testing::wait_for_main_view(desktop);
        for (const FailureCase& failure : cases) {
            nlohmann::json request = view_request(failure.label, failure.url, 0, 0, 420, 640);
            if (failure.proxy) request["request"]["proxyUrl"] = *failure.proxy;
            ASSERT_EQ(invoke(desktop, "create_ai_webview", request), succeeded()) << failure.label;
        }
        for (const FailureCase& failure : cases) {
            SCOPED_TRACE(failure.label);
            ASSERT_EQ(wait_for_value(desktop, failure.label, shown_kind, failure.kind, given_up), failure.kind)
                << js(desktop, failure.label, "return document.querySelector('details')?.textContent ?? null");
            EXPECT_EQ(js(desktop, failure.label, "return document.querySelector('h1').textContent"), failure.title);
            auto reason = js(desktop, failure.label, "return document.querySelector('.reason').textContent");
            EXPECT_NE(reason.get<std::string>().find(failure.reason_mentions), std::string::npos) << reason;
            // The page stands in the failed address's place, and no page of a site reaches native code.
            EXPECT_EQ(invoke(desktop, "get_ai_webview_url", {{"label", failure.label}}), succeeded(failure.url));
            EXPECT_EQ(js(desktop, failure.label, "return typeof window.__PELLORA_IPC__"), "undefined");
        }
        EXPECT_GE(holding.held(), 1);

        // Light and dark after the views' scheme.
        const std::string ground = "return getComputedStyle(document.body).backgroundColor";
        ASSERT_EQ(invoke(desktop, "set_ai_webview_color_scheme", {{"colorScheme", "dark"}}), succeeded());
        EXPECT_EQ(wait_for_value(desktop, "ai-refused", ground, "rgb(0, 0, 0)"), "rgb(0, 0, 0)");
        ASSERT_EQ(invoke(desktop, "set_ai_webview_color_scheme", {{"colorScheme", "light"}}), succeeded());
        EXPECT_EQ(wait_for_value(desktop, "ai-refused", ground, "rgb(255, 255, 255)"), "rgb(255, 255, 255)");

        // While the page's own retry waits for an answer, its button says so and takes no second press.
        const char* const retry_state = R"(
            const button = document.getElementById('retry');
            return [button.textContent, button.disabled, button.getAttribute('aria-busy')];)";
        ASSERT_EQ(js(desktop, "ai-tunnel-hangs", "document.getElementById('retry').click(); return true;"), true);
        EXPECT_EQ(wait_for_value(desktop, "ai-tunnel-hangs", retry_state, {"正在重新加载…", true, "true"}),
                  nlohmann::json({"正在重新加载…", true, "true"}));

        // Once the site is back, the page's own retry and the view's reload both load the failed address.
        recovered = true;
        ASSERT_EQ(js(desktop, "ai-error", "document.getElementById('retry').click(); return true;"), true);
        EXPECT_EQ(wait_for_value(desktop, "ai-error", "return document.title", "recovered"), "recovered");
        httplib::Server back;
        back.Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!doctype html><title>back</title>", "text/html");
        });
        ASSERT_TRUE(back.bind_to_port("127.0.0.1", refused_port));
        std::thread serving([&] { back.listen_after_bind(); });
        ASSERT_EQ(invoke(desktop, "reload_ai_webview", {{"label", "ai-refused"}}), succeeded());
        EXPECT_EQ(wait_for_value(desktop, "ai-refused", "return document.title", "back"), "back");
        back.stop();
        serving.join();
    });
    EXPECT_EQ(code, 0);
}

// The placeholder of the screen-filling site, in the web UI.
const char* const placeholder_label =
    "return document.querySelector('.webview-placeholder')?.getAttribute('aria-label') ?? null";
const char* const toast_text = "return document.querySelector('.toast-host')?.textContent ?? null";

TEST_F(LoadFailures, AProxiedSiteThatNeverAnswersShowsThePlaceholderThenTheHintThenTheTimeoutPage) {
    sites.hold("chatgpt");
    {
        AppConfig config = default_config();
        config.first_run_completed = true;
        config.current_site = AiSiteId::Chatgpt;
        config.subscription_url = sites.url("/subscription.yaml");
        ASSERT_TRUE(save_config(config_path().value(), config));
    }
    use_standin_core();
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        // The proxy comes up and the site's first load starts behind the placeholder.
        ASSERT_TRUE(testing::eventually([&] { return sites.requests("chatgpt") >= 1; }, 60s));
        EXPECT_EQ(wait_for_value(desktop, "main", placeholder_label, "正在加载 ChatGPT"), "正在加载 ChatGPT");

        ASSERT_EQ(wait_for_value(desktop, "main", toast_text, "ChatGPT 加载时间较长，已先显示页面", given_up),
                  "ChatGPT 加载时间较长，已先显示页面");
        EXPECT_EQ(js(desktop, "ai-chatgpt", shown_kind), nullptr);
        ASSERT_EQ(wait_for_value(desktop, "ai-chatgpt", shown_kind, "timed-out", given_up), "timed-out");

        // The user retries with the real pointer once the site answers again, on the whole frame again (the
        // view steps aside while a toast shows, and the page's button moves with it).
        ASSERT_EQ(wait_for_value(desktop, "main", toast_text, nullptr), nullptr);
        auto frame = js(desktop, "main", R"(
            const rect = document.querySelector('.webview-frame').getBoundingClientRect();
            return Math.min(rect.bottom, innerHeight - 4) - Math.max(rect.y, 54);)");
        ASSERT_TRUE(frame.is_number()) << frame;
        Result<ViewPlacement> shown = Error{"not asked"};
        EXPECT_TRUE(testing::eventually([&] {
            shown = app.desktop().ai_views()->view_placement("ai-chatgpt");
            return shown.ok() && shown.value().visible && shown.value().height == frame.get<int>();
        })) << frame;
        ASSERT_TRUE(shown.ok());
        sites.release("chatgpt");
        auto button = js(desktop, "ai-chatgpt", R"(
            const box = document.getElementById('retry').getBoundingClientRect();
            return [box.x + box.width / 2, box.y + box.height / 2];)");
        ASSERT_TRUE(button.is_array()) << button;
        testing::pointer_at(app, shown.value().x + button[0].get<double>(), shown.value().y + button[1].get<double>(),
                            "click 1");
        EXPECT_EQ(wait_for_value(desktop, "ai-chatgpt", "return document.title", "chatgpt"), "chatgpt");
    });
    EXPECT_EQ(code, 0);
}

// A site whose name does not resolve shows its error page as soon as the lookup fails: the placeholder goes with
// the failure, not when the web UI's wait for a slow first load runs out.
TEST_F(LoadFailures, ASiteWhoseNameDoesNotResolveShowsItsErrorPageAtOnce) {
    {
        AppConfig config = default_config();
        config.first_run_completed = true;
        config.current_site = AiSiteId::Deepseek;
        ASSERT_TRUE(save_config(config_path().value(), config));
    }
    context.site_origin = "http://pellora-nowhere.invalid";
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", shown_kind, "host-not-found", given_up), "host-not-found");
        ASSERT_EQ(wait_for_value(desktop, "main", placeholder_label, nullptr, given_up), nullptr);
        // Had the placeholder waited its time out, a notice would say so now (the proxy's own notices about the
        // unreachable subscription may stand beside it).
        EXPECT_EQ(js(desktop, "main",
                     "return (document.querySelector('.toast-host')?.textContent ?? '')"
                     ".includes('加载时间较长')"),
                  false);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
