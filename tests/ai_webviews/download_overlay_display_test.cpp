#include <gtest/gtest.h>

#include "ai_webviews/download_overlay.h"
#include "ai_webviews/page_policy_support.h"

namespace pellora {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Stands in for the download manager's open and reveal services and records what reached them.
class RecordingDownloadActions : public DownloadFileActions {
public:
    void open_downloaded_file(const std::string& id, Done done) override { done(record("open " + id)); }
    void reveal_download_folder(const std::string& id, Done done) override { done(record("folder " + id)); }

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void fail_with(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }

private:
    Status record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        if (failure_) return Error{*failure_};
        return {};
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::optional<std::string> failure_;
};

constexpr const char* label = "ai-deepseek";

// The card's parts as the overlay's own world sees them.
nlohmann::json card_text(Desktop& desktop) {
    return evaluate_in_overlay_world(
        desktop, label,
        "window.__pelloraDownloadFeedback && window.__pelloraDownloadFeedback.root ? "
        "[window.__pelloraDownloadFeedback.root.querySelector('.title').textContent, "
        "window.__pelloraDownloadFeedback.root.querySelector('.file').textContent] : null");
}

bool card_in_page(Desktop& desktop) {
    return desktop.evaluate_in_view(label, "return !!document.getElementById('pellora-download-feedback')").value() ==
           true;
}

void click_card_button(Desktop& desktop, const std::string& action) {
    // Wait for the fade-in to end so the click lands where the button rests.
    ASSERT_EQ(wait_for_overlay_value(desktop, label,
                                     "getComputedStyle(window.__pelloraDownloadFeedback.root.querySelector('.card'))."
                                     "opacity",
                                     "1"),
              "1");
    auto centre = evaluate_in_overlay_world(
        desktop, label,
        "(() => { const r = window.__pelloraDownloadFeedback.root.querySelector('[data-action=\"" + action +
            "\"]').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    ASSERT_TRUE(centre.is_array()) << centre;
    click_in_view(desktop, label, centre[0].get<double>(), centre[1].get<double>());
}

bool wait_for_no_card(Desktop& desktop, std::chrono::milliseconds timeout = 5s) {
    return wait_for_value(desktop, label, "return !!document.getElementById('pellora-download-feedback')", false,
                          timeout) == false;
}

class DownloadOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        sites_.add("127.0.0.1/", "<!doctype html><title>site</title><body style='height:2000px'>page</body>");
    }
    void TearDown() override { set_download_file_actions(nullptr); }

    void with_view(const std::function<void(Desktop&)>& scenario) {
        auto application = make_bare_test_application();
        run_app_scenario(*application, [&](Application& app) {
            Desktop& desktop = app.desktop();
            wait_for_main_view(desktop);
            // Over the real download manager's actions, which the setup step registered.
            set_download_file_actions(file_actions_);
            ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request(label, sites_.url("/"), 10, 40, 400, 500)),
                      succeeded());
            ASSERT_EQ(wait_for_value(desktop, label, "return document.title", "site"), "site");
            scenario(desktop);
        });
    }

    TemporaryHome home_;
    FixtureSites sites_;
    std::shared_ptr<RecordingDownloadActions> actions_ = std::make_shared<RecordingDownloadActions>();
    std::shared_ptr<DownloadFileActions> file_actions_ = actions_;
};

TEST_F(DownloadOverlayTest, FlightAndCardAppearAndOnlyTrustedClicksOnTheCardAct) {
    with_view([&](Desktop& desktop) {
        EXPECT_EQ(play_ai_webview_download_animation(desktop, "ai-missing", "#123456").error(), "AI WebView 不可用");
        EXPECT_EQ(show_ai_webview_download_complete_notice(desktop, "ai-missing", "x", "f", "#123456", false).error(),
                  "AI WebView 不可用");
        EXPECT_FALSE(remembered_download_id("ai-missing"));

        // The flight shows a closed overlay and takes itself away.
        ASSERT_TRUE(play_ai_webview_download_animation(desktop, label, "not a colour").ok());
        EXPECT_EQ(wait_for_value(desktop, label,
                                 "const host = document.getElementById('pellora-download-feedback');"
                                 " return host ? host.shadowRoot : 'none';",
                                 nullptr),
                  nullptr);
        EXPECT_TRUE(wait_for_no_card(desktop));

        // The card shows the file name as text, whatever it spells.
        const std::string name = "__INK__</style><script>window.injected = 1</script>\"\\";
        ASSERT_TRUE(show_ai_webview_download_complete_notice(desktop, label, "item-1", name, "#12AB34", false).ok());
        EXPECT_EQ(
            wait_for_overlay_value(desktop, label,
                                   "window.__pelloraDownloadFeedback ? "
                                   "window.__pelloraDownloadFeedback.root.querySelector('.file').textContent : null",
                                   name),
            name);
        EXPECT_EQ(card_text(desktop), nlohmann::json({"下载完成", name}));
        EXPECT_EQ(evaluate_in_overlay_world(desktop, label,
                                            "window.__pelloraDownloadFeedback.root.querySelectorAll('button').length"),
                  3);

        // The page can neither see the card's insides and channel nor act through them.
        EXPECT_EQ(desktop
                      .evaluate_in_view(label, R"(
                          const host = document.getElementById("pellora-download-feedback");
                          const seen = [host.shadowRoot, typeof window.__pelloraDownloadFeedback,
                            !!(window.webkit && window.webkit.messageHandlers &&
                               window.webkit.messageHandlers.pelloraDownloadOverlay), window.injected === undefined];
                          host.dispatchEvent(new MouseEvent("click", { bubbles: true, composed: true }));
                          host.click();
                          window.marker = 1;
                          for (const action of ["open", "folder", "close"])
                            location.href = "https://pellora-download-overlay.invalid/download-overlay/" + action;
                          return seen;)")
                      .value(),
                  nlohmann::json({nullptr, "undefined", false, true}));
        // A scripted click inside the card's own world is not trusted either.
        (void)evaluate_in_overlay_world(desktop, label,
                                        "window.__pelloraDownloadFeedback.root.querySelector('[data-action=\"open\"]')"
                                        ".click() || null");
        std::this_thread::sleep_for(700ms);
        EXPECT_TRUE(actions_->calls().empty());
        EXPECT_EQ(desktop.evaluate_in_view(label, "return window.marker").value(), 1);
        EXPECT_TRUE(card_in_page(desktop));
        EXPECT_EQ(remembered_download_id(label), "item-1");

        // The user's own click opens the file through the download manager; the card then goes away.
        click_card_button(desktop, "open");
        for (int i = 0; i < 100 && actions_->calls().empty(); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(actions_->calls(), std::vector<std::string>{"open item-1"});
        EXPECT_TRUE(wait_for_no_card(desktop));
        EXPECT_FALSE(remembered_download_id(label));

        // A failing action keeps the card with the reason; close then takes it away and forgets the download.
        actions_->fail_with("保存目录不存在");
        ASSERT_TRUE(show_ai_webview_download_complete_notice(desktop, label, "item-2", "b.zip", "#123456", true).ok());
        click_card_button(desktop, "folder");
        EXPECT_EQ(wait_for_overlay_value(desktop, label,
                                         "window.__pelloraDownloadFeedback.root.querySelector('.title').textContent",
                                         "操作失败"),
                  "操作失败");
        EXPECT_EQ(card_text(desktop), nlohmann::json({"操作失败", "保存目录不存在"}));
        EXPECT_EQ(actions_->calls(), (std::vector<std::string>{"open item-1", "folder item-2"}));
        EXPECT_EQ(remembered_download_id(label), "item-2");
        click_card_button(desktop, "close");
        EXPECT_TRUE(wait_for_no_card(desktop));
        EXPECT_FALSE(remembered_download_id(label));
        EXPECT_EQ(actions_->calls().size(), 2u);
    });
}

TEST_F(DownloadOverlayTest, WithoutADownloadManagerTheCardSaysTheDownloadIsUnknown) {
    file_actions_ = nullptr;
    with_view([&](Desktop& desktop) {
        // Through the web UI's own commands; the bounds are required and not used.
        const nlohmann::json bounds = {{"x", 1e9}, {"y", -5}, {"width", 0}, {"height", 0}};
        nlohmann::json animation = bounds;
        animation.update({{"label", "ai-missing"}, {"accent", "#123456"}});
        EXPECT_EQ(invoke(desktop, "play_ai_webview_download_animation", animation), failed("AI WebView 不可用"));
        animation["label"] = label;
        EXPECT_EQ(invoke(desktop, "play_ai_webview_download_animation", animation), succeeded());
        nlohmann::json notice = bounds;
        notice.update(
            {{"label", label}, {"id", "item-1"}, {"fileName", "a.txt"}, {"accent", "#123456"}, {"darkMode", false}});
        ASSERT_EQ(invoke(desktop, "show_ai_webview_download_complete_notice", notice), succeeded());
        click_card_button(desktop, "open");
        EXPECT_EQ(wait_for_overlay_value(desktop, label,
                                         "window.__pelloraDownloadFeedback.root.querySelector('.file').textContent",
                                         "下载记录不存在"),
                  "下载记录不存在");
    });
}

TEST_F(DownloadOverlayTest, ASecondCardOutlivesTheFirstCardsTimer) {
    with_view([&](Desktop& desktop) {
        ASSERT_TRUE(
            show_ai_webview_download_complete_notice(desktop, label, "first", "first.txt", "#123456", false).ok());
        auto shown = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(4s);
        ASSERT_TRUE(
            show_ai_webview_download_complete_notice(desktop, label, "second", "second.txt", "#123456", false).ok());
        auto second_shown = std::chrono::steady_clock::now();
        // Past the first card's nine seconds, the second card and its download are still there.
        std::this_thread::sleep_until(shown + 10s);
        EXPECT_EQ(card_text(desktop), nlohmann::json({"下载完成", "second.txt"}));
        EXPECT_EQ(remembered_download_id(label), "second");
        // Its own timer closes it.
        std::this_thread::sleep_until(second_shown + 9s);
        EXPECT_TRUE(wait_for_no_card(desktop, 3s));
        EXPECT_FALSE(remembered_download_id(label));
    });
}

}  // namespace
}  // namespace pellora
