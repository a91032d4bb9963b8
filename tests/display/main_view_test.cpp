#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/error_texts.h"
#include "platform/main_thread.h"

#include "support/display_fixture.h"

namespace pellora {
namespace {

using testing::wait_for_value;

using MainView = testing::DisplayFixture;

// The main view's navigation policy as the main thread sees it: which addresses it was asked about, and which of
// them it let through. A navigation that goes ahead reaches the handler that runs after the program's own; one
// the program refuses ends the signal's emission before it.
class MainViewNavigations {
public:
    MainViewNavigations() {
        EXPECT_TRUE(run_on_main([this]() -> Status {
                        view_ = main_view();
                        if (view_ == nullptr) return Error{"no main view"};
                        const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
                        hook_ = g_signal_add_emission_hook(signal, 0, &MainViewNavigations::on_emission, this, nullptr);
                        handler_ = g_signal_connect_after(view_, "decide-policy", G_CALLBACK(on_allowed), this);
                        return {};
                    }).ok());
    }
    ~MainViewNavigations() {
        (void)run_on_main([this]() -> Status {
            if (view_ == nullptr) return {};
            g_signal_remove_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), hook_);
            g_signal_handler_disconnect(view_, handler_);
            return {};
        });
    }

    bool asked(const std::string& uri) { return contains(asked_, uri); }
    bool allowed(const std::string& uri) { return contains(allowed_, uri); }

private:
    // The main window is the one toplevel that lays its web view under an overlay, where the site views go.
    static WebKitWebView* main_view() {
        GList* windows = gtk_window_list_toplevels();
        WebKitWebView* found = nullptr;
        for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
            GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(item->data));
            GtkWidget* child = GTK_IS_OVERLAY(overlay) ? gtk_bin_get_child(GTK_BIN(overlay)) : nullptr;
            if (WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
        }
        g_list_free(windows);
        return found;
    }

    static std::string navigation_uri(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return "";
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        return uri ? uri : "";
    }

    static gboolean on_emission(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
        auto* self = static_cast<MainViewNavigations*>(data);
        if (g_value_get_object(&values[0]) != self->view_) return TRUE;
        self->record(self->asked_,
                     navigation_uri(WEBKIT_POLICY_DECISION(g_value_get_object(&values[1])),
                                    static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]))));
        return TRUE;
    }

    static gboolean on_allowed(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
        auto* self = static_cast<MainViewNavigations*>(data);
        self->record(self->allowed_, navigation_uri(decision, type));
        return FALSE;
    }

    void record(std::vector<std::string>& list, std::string uri) {
        if (uri.empty()) return;
        std::lock_guard lock(mutex_);
        list.push_back(std::move(uri));
    }
    bool contains(const std::vector<std::string>& list, const std::string& uri) {
        std::lock_guard lock(mutex_);
        return std::find(list.begin(), list.end(), uri) != list.end();
    }

    WebKitWebView* view_ = nullptr;
    gulong hook_ = 0;
    gulong handler_ = 0;
    std::mutex mutex_;
    std::vector<std::string> asked_, allowed_;
};

TEST_F(MainView, ServesTheWebUiAndCarriesCommandsAndEvents) {
    // A loopback page standing in for an AI page. It defines its own __PELLORA_IPC__ so that any event wrongly
    // sent to it would be recorded.
    sites.add("/", "<!doctype html><title>site</title><script>window.received = [];"
                   "window.__PELLORA_IPC__ = { dispatch: (e, p) => window.received.push(e) };</script>");
    const std::string site = sites.url("/");
    application().dispatcher().replace_body("is_window_maximized", [](CommandContext&, const nlohmann::json&) {
        return Result<CommandReply>(CommandReply(true));
    });
    application().dispatcher().replace_body("minimize_window", [](CommandContext&, const nlohmann::json&) {
        return Result<CommandReply>(Error{main_window_unavailable_text});
    });

    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(wait_for_value(desktop, "main", "return location.protocol + document.readyState", "pellora:complete"),
                  "pellora:complete");
        EXPECT_EQ(desktop.evaluate_in_view("main", "return [document.title, document.documentElement.lang]").value(),
                  nlohmann::json({"Pellora", "zh-CN"}));

        // A command resolves with its value; a failure rejects with an error whose message is its text, with the
        // failure's kind beside it.
        EXPECT_EQ(desktop.evaluate_in_view("main", "return await window.__PELLORA_IPC__.invoke('is_window_maximized', {})")
                      .value(),
                  true);
        auto rejected = desktop.evaluate_in_view("main", R"(
            try { await window.__PELLORA_IPC__.invoke('minimize_window'); return 'resolved'; }
            catch (e) { return [e instanceof Error, e.message, e.kind]; })");
        EXPECT_EQ(rejected.value(), nlohmann::json({true, "主窗口不可用", "main_window_unavailable"}));
        auto unknown = desktop.evaluate_in_view("main", R"(
            try { await window.__PELLORA_IPC__.invoke('Load_app_config'); return 'resolved'; }
            catch (e) { return [e.message, e.kind]; })");
        EXPECT_EQ(unknown.value(), nlohmann::json({"Command Load_app_config not found", ""}));

        // An event reaches the web UI with its payload intact, however hostile its text.
        (void)desktop.evaluate_in_view("main", R"(
            window.received = [];
            await window.__PELLORA_IPC__.listen('focus-current-ai', (e) => window.received.push(e.payload));)");
        nlohmann::json payload = {{"text", "</script>\"'\\\u2028<b>"}};

        // A child view on a loopback page gets neither the bridge nor any event.
        nlohmann::json request = {{"request",
                                   {{"label", "ai-test"}, {"url", site}, {"x", 0}, {"y", 40}, {"width", 300},
                                    {"height", 300}, {"transparent", true}, {"dragDropEnabled", false}}}};
        ASSERT_EQ(desktop
                      .evaluate_in_view("main", "return await window.__PELLORA_IPC__.invoke('create_ai_webview', " +
                                                    request.dump() + ")")
                      .value(),
                  nullptr);
        ASSERT_EQ(wait_for_value(desktop, "ai-test", "return document.title", "site"), "site");
        EXPECT_EQ(desktop.evaluate_in_view("ai-test", R"(
            return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellora);)")
                      .value(),
                  false);

        desktop.emit("focus-current-ai", payload);
        EXPECT_EQ(wait_for_value(desktop, "main", "return window.received", nlohmann::json::array({payload})),
                  nlohmann::json::array({payload}));
        EXPECT_EQ(desktop.evaluate_in_view("ai-test", "return window.received").value(), nlohmann::json::array());

        // The web UI cannot be navigated away from its own origin, nor open windows.
        EXPECT_EQ(desktop.evaluate_in_view("main", "return window.open('" + site + "') === null").value(), true);
        MainViewNavigations navigations;
        (void)desktop.evaluate_in_view("main", "location.href = '" + site + "'; return null;");
        // The question is the sentinel: the answer was given in the same emission.
        EXPECT_TRUE(testing::eventually([&] { return navigations.asked(site); })) << "no navigation was asked";
        EXPECT_FALSE(navigations.allowed(site));
        EXPECT_EQ(desktop.evaluate_in_view("main", "return location.protocol").value(), "pellora:");
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
