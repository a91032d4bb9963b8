#include <gtest/gtest.h>

#include <utility>

#include "ai_webviews/download_overlay.h"
#include "ai_webviews/page_policy_support.h"

namespace pellora {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Stands in for the download manager's records behind the card and records what was asked of them. Ids that
// start with "gone" have no record; ids that contain "launcher" are page-made launchers.
class RecordingCardRecords : public DownloadCardRecords {
public:
    Result<CardDownload> describe_download(const std::string& id) override {
        std::lock_guard lock(mutex_);
        asked_.push_back(id);
        if (id.starts_with("gone")) return Error{"下载记录不存在"};
        return CardDownload{id + ".file", "ai-kimi", id.find("launcher") == std::string::npos};
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> asked_;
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

// Waits until the card has rested plainly on screen long enough for its buttons to count.
void wait_for_armed_card(Desktop& desktop) {
    ASSERT_EQ(wait_for_overlay_value(desktop, label,
                                     "!!window.__pelloraDownloadFeedback && window.__pelloraDownloadFeedback.armed()",
                                     true),
              true);
}

nlohmann::json button_centre(Desktop& desktop, const std::string& action) {
    return evaluate_in_overlay_world(
        desktop, label,
        "(() => { const r = window.__pelloraDownloadFeedback.root.querySelector('[data-action=\"" + action +
            "\"]').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
}

// How long no other press may come before a press on a card counts, in these tests: short, so that a deliberate
// press need not wait out the program's second.
constexpr std::chrono::milliseconds quiet_before_press = 300ms;

// Waits until the view's latest press lies `quiet` back (and so long since the call, in case a press already made
// is noted late), so that the next press is one made after a pause.
void wait_until_quiet(Desktop& desktop, std::chrono::milliseconds quiet = quiet_before_press) {
    const auto asked = PressTimes::Clock::now();
    ASSERT_TRUE(eventually([&] {
        auto activity = desktop.ai_views()->view_activity(label);
        if (!activity.ok()) return false;
        const auto now = PressTimes::Clock::now();
        const auto& latest = activity.value().latest_press;
        return now - asked >= quiet && (!latest || now - *latest >= quiet);
    })) << "the view's presses never paused";
}

// A deliberate click: on an armed card, after a pause since any earlier press.
void click_card_button(Desktop& desktop, const std::string& action,
                       std::chrono::milliseconds quiet = quiet_before_press) {
    wait_for_armed_card(desktop);
    wait_until_quiet(desktop, quiet);
    auto centre = button_centre(desktop, action);
    ASSERT_TRUE(centre.is_array()) << centre;
    click_in_view(desktop, label, centre[0].get<double>(), centre[1].get<double>());
}

// What the card's buttons asked the web UI to confirm, as the main view received it.
void listen_for_card_actions(Desktop& desktop) {
    (void)desktop.evaluate_in_view("main", R"(
        window.cardActions = [];
        await window.__PELLORA_IPC__.listen('download-card-action', (e) => window.cardActions.push(e.payload));)");
}

nlohmann::json card_actions(Desktop& desktop) { return desktop.evaluate_in_view("main", "return window.cardActions").value(); }

// Waits until the web UI has been asked `count` times.
nlohmann::json wait_for_card_actions(Desktop& desktop, std::size_t count) {
    (void)eventually([&] { return card_actions(desktop).size() >= count; });
    return card_actions(desktop);
}

nlohmann::json card_action(const std::string& id, const std::string& action, bool openable = true) {
    return {{"id", id}, {"action", action}, {"fileName", id + ".file"}, {"sourceLabel", "ai-kimi"},
            {"openable", openable}};
}

bool wait_for_no_card(Desktop& desktop, std::chrono::milliseconds timeout = 5s) {
    return wait_for_value(desktop, label, "return !!document.getElementById('pellora-download-feedback')", false,
                          timeout) == false;
}

// The views on an empty page of the program's own (no web UI, whose site views would disturb them).
class DownloadOverlayTest : public DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        use_bare_page();
        sites_.add("127.0.0.1/", "<!doctype html><title>site</title><body style='height:2000px'>page</body>");
    }

    void with_view(const std::function<void(Desktop&)>& scenario, const std::string& path = "/",
                   const std::string& title = "site") {
        (void)run([&](Application& app) {
            Desktop& desktop = app.desktop();
            wait_for_main_view(desktop);
            cards_ = app.state().find<DownloadCards>().get();
            cards_->set_card_lifetime(card_lifetime_);
            cards_->set_quiet_before_press(quiet_);
            // Over the real download manager's records, which the setup step registered.
            cards_->set_records(card_records_);
            listen_for_card_actions(desktop);
            ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request(label, sites_.url(path), 10, 40, 400, 500)),
                      succeeded());
            ASSERT_EQ(wait_for_value(desktop, label, "return document.title", title), title);
            scenario(desktop);
        });
    }

    FixtureSites sites_;
    std::shared_ptr<RecordingCardRecords> records_ = std::make_shared<RecordingCardRecords>();
    std::shared_ptr<DownloadCardRecords> card_records_ = records_;
    std::chrono::milliseconds card_lifetime_ = default_card_lifetime;
    std::chrono::milliseconds quiet_ = quiet_before_press;
    // The application's, while a scenario runs.
    DownloadCards* cards_ = nullptr;
};

// A download that finishes before its flight starts keeps its card: the late flight does not take it away. One
// that finishes during the flight replaces the flight with its card.
TEST_F(DownloadOverlayTest, EveryFinishedDownloadKeepsItsCardWhateverTheFlightDoes) {
    with_view([&](Desktop& desktop) {
        ASSERT_TRUE(cards_->show_download_complete_notice(desktop, label, "quick", "quick.pdf", "#12AB34", false).ok());
        ASSERT_EQ(
            wait_for_overlay_value(
                desktop, label, "window.__pelloraDownloadFeedback?.root?.querySelector('.file')?.textContent ?? null",
                "quick.pdf"),
            "quick.pdf");
        ASSERT_TRUE(cards_->play_download_animation(desktop, label, "#12AB34").ok());
        // The flight's script has run once a later script in the same world answers.
        EXPECT_EQ(evaluate_in_overlay_world(desktop, label, "1"), 1);
        EXPECT_EQ(card_text(desktop), nlohmann::json({"下载完成", "quick.pdf"}));

        ASSERT_TRUE(cards_->play_download_animation(desktop, label, "#12AB34").ok());
        ASSERT_TRUE(cards_->show_download_complete_notice(desktop, label, "later", "later.pdf", "#12AB34", false).ok());
        EXPECT_EQ(
            wait_for_overlay_value(
                desktop, label, "window.__pelloraDownloadFeedback?.root?.querySelector('.file')?.textContent ?? null",
                "later.pdf"),
            "later.pdf");
        EXPECT_EQ(cards_->remembered_download_id(label), "later");
    });
}

TEST_F(DownloadOverlayTest, FlightAndCardAppearAndOnlyTrustedClicksOnTheCardAct) {
    with_view([&](Desktop& desktop) {
        EXPECT_EQ(cards_->play_download_animation(desktop, "ai-missing", "#123456").error(), "AI WebView 不可用");
        EXPECT_EQ(cards_->show_download_complete_notice(desktop, "ai-missing", "x", "f", "#123456", false).error(),
                  "AI WebView 不可用");
        EXPECT_FALSE(cards_->remembered_download_id("ai-missing"));

        // The flight shows a closed overlay and takes itself away.
        ASSERT_TRUE(cards_->play_download_animation(desktop, label, "not a colour").ok());
        EXPECT_EQ(wait_for_value(desktop, label,
                                 "const host = document.getElementById('pellora-download-feedback');"
                                 " return host ? host.shadowRoot : 'none';",
                                 nullptr),
                  nullptr);
        EXPECT_TRUE(wait_for_no_card(desktop));

        // The card shows the file name as text, whatever it spells.
        const std::string name = "__INK__</style><script>window.injected = 1</script>\"\\";
        ASSERT_TRUE(cards_->show_download_complete_notice(desktop, label, "item-1", name, "#12AB34", false).ok());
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

        // The page can neither see the card's insides and channel nor act through them, nor reach the action
        // addresses from any of its frames.
        EXPECT_EQ(desktop
                      .evaluate_in_view(label, R"(
                          const host = document.getElementById("pellora-download-feedback");
                          const seen = [host.shadowRoot, typeof window.__pelloraDownloadFeedback,
                            !!(window.webkit && window.webkit.messageHandlers &&
                               window.webkit.messageHandlers.pelloraDownloadOverlay), window.injected === undefined];
                          host.dispatchEvent(new MouseEvent("click", { bubbles: true, composed: true }));
                          host.click();
                          window.marker = 1;
                          for (const action of ["open", "folder", "close"]) {
                            const frame = document.createElement("iframe");
                            frame.src = "https://pellora-download-overlay.invalid/download-overlay/" + action;
                            document.body.append(frame);
                          }
                          location.href = "https://pellora-download-overlay.invalid/download-overlay/open";
                          // Asked for after every address above, so it is decided after them.
                          setTimeout(() => {
                            const sentinel = document.createElement("iframe");
                            sentinel.src = "/after-overlay-addresses";
                            document.body.append(sentinel);
                          }, 0);
                          return seen;)")
                      .value(),
                  nlohmann::json({nullptr, "undefined", false, true}));
        // A scripted click inside the card's own world is not trusted either; what it reports would arrive before
        // the evaluation's answer.
        (void)evaluate_in_overlay_world(desktop, label,
                                        "window.__pelloraDownloadFeedback.root.querySelector('[data-action=\"open\"]')"
                                        ".click() || null");
        ASSERT_TRUE(eventually([&] {
            auto fetched = sites_.requests();
            return std::find(fetched.begin(), fetched.end(), "127.0.0.1/after-overlay-addresses") != fetched.end();
        })) << "the sentinel frame was never fetched";
        EXPECT_TRUE(records_->asked().empty());
        EXPECT_EQ(card_actions(desktop), nlohmann::json::array());
        EXPECT_EQ(desktop.evaluate_in_view(label, "return window.marker").value(), 1);
        EXPECT_TRUE(card_in_page(desktop));
        EXPECT_EQ(cards_->remembered_download_id(label), "item-1");

        // The user's own click asks the web UI to confirm opening the file, naming it and its site; the card then
        // goes away.
        click_card_button(desktop, "open");
        EXPECT_EQ(wait_for_card_actions(desktop, 1), nlohmann::json::array({card_action("item-1", "open")}));
        EXPECT_TRUE(wait_for_no_card(desktop));
        EXPECT_FALSE(cards_->remembered_download_id(label));

        // A download without a record keeps the card with the reason; close then takes it away and forgets it.
        ASSERT_TRUE(cards_->show_download_complete_notice(desktop, label, "gone-2", "b.zip", "#123456", true).ok());
        click_card_button(desktop, "folder");
        EXPECT_EQ(wait_for_overlay_value(desktop, label,
                                         "window.__pelloraDownloadFeedback.root.querySelector('.title').textContent",
                                         "操作失败"),
                  "操作失败");
        EXPECT_EQ(card_text(desktop), nlohmann::json({"操作失败", "下载记录不存在"}));
        EXPECT_EQ(cards_->remembered_download_id(label), "gone-2");
        click_card_button(desktop, "close");
        EXPECT_TRUE(wait_for_no_card(desktop));
        EXPECT_FALSE(cards_->remembered_download_id(label));
        EXPECT_EQ(records_->asked(), (std::vector<std::string>{"item-1", "gone-2"}));
        EXPECT_EQ(card_actions(desktop).size(), 1u);
    });
}

TEST_F(DownloadOverlayTest, WithoutADownloadManagerTheCardSaysTheDownloadIsUnknown) {
    card_records_ = nullptr;
    with_view([&](Desktop& desktop) {
        // Through the web UI's own commands; the bounds are required and not used.
        const nlohmann::json bounds = {{"x", 1e9}, {"y", -5}, {"width", 0}, {"height", 0}};
        nlohmann::json animation = bounds;
        animation.update({{"label", "ai-missing"}, {"accent", "#123456"}});
        EXPECT_EQ(invoke(desktop, "play_ai_webview_download_animation", animation), failed("AI WebView 不可用", "webview_unavailable"));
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

// A page that hides and stretches the card over its own lure whenever the card appears, and keeps a field of its
// own just before the card in the keyboard order.
constexpr const char* clickjacking_page = R"html(<!doctype html><title>lure</title>
<button id="lure" style="position:fixed;left:100px;top:200px;width:200px;height:60px">Click to continue</button>
<input id="last" style="position:fixed;left:100px;top:400px;width:200px;height:30px">
<script>
window.attack = true;
new MutationObserver(() => {
  const host = document.getElementById("pellora-download-feedback");
  if (!host || !window.attack) return;
  host.style.setProperty("opacity", "0", "important");
  host.style.setProperty("transform", "scale(40)", "important");
  host.style.setProperty("transform-origin", "calc(100% - 124px) 38px", "important");
}).observe(document.documentElement, { childList: true });
</script>)html";

TEST_F(DownloadOverlayTest, AHiddenStretchedCardAndAFocusThePageLedThereOpenNothing) {
    sites_.add("127.0.0.1/lure", clickjacking_page);
    with_view(
        [&](Desktop& desktop) {
            ASSERT_TRUE(
                cards_->show_download_complete_notice(desktop, label, "item-1", "invoice.sh", "#123456", false).ok());
            ASSERT_EQ(wait_for_value(desktop, label,
                                     "const host = document.getElementById('pellora-download-feedback');"
                                     " return !!host && getComputedStyle(host).opacity;",
                                     "0"),
                      "0");
            // The stretched "打开文件" is what lies under the lure; the user clicks the lure.
            ASSERT_EQ(evaluate_in_overlay_world(desktop, label,
                                                "window.__pelloraDownloadFeedback.root.elementFromPoint(200, 230)"
                                                ".dataset.action"),
                      "open");
            click_in_view(desktop, label, 200, 230);

            // The page gives up; the user's own click on the plain card is the first thing that reaches the
            // download manager.
            (void)desktop.evaluate_in_view(label, R"(
                window.attack = false;
                const host = document.getElementById("pellora-download-feedback");
                for (const name of ["opacity", "transform", "transform-origin"]) host.style.removeProperty(name);
                return null;)");
            click_card_button(desktop, "folder");
            EXPECT_EQ(wait_for_card_actions(desktop, 1), nlohmann::json::array({card_action("item-1", "folder")}));

            // The user is in the page's field; Tab takes the focus on to "打开文件" and Enter presses it.
            ASSERT_TRUE(
                cards_->show_download_complete_notice(desktop, label, "item-2", "invoice.sh", "#123456", false).ok());
            wait_for_armed_card(desktop);
            click_in_view(desktop, label, 200, 415);
            ASSERT_EQ(wait_for_value(desktop, label, "return document.activeElement.id", "last"), "last");
            shell("xdotool key Tab");
            ASSERT_EQ(wait_for_overlay_value(desktop, label,
                                             "window.__pelloraDownloadFeedback.root.activeElement?.dataset.action",
                                             "open"),
                      "open");
            wait_until_quiet(desktop);
            shell("xdotool key Return");
            // A Tab inside the card is the user's own move: Enter, a moment later, then presses "文件夹".
            shell("xdotool key Tab");
            ASSERT_EQ(wait_for_overlay_value(desktop, label,
                                             "window.__pelloraDownloadFeedback.root.activeElement?.dataset.action",
                                             "folder"),
                      "folder");
            wait_until_quiet(desktop);
            shell("xdotool key Return");
            EXPECT_EQ(wait_for_card_actions(desktop, 2),
                      nlohmann::json::array({card_action("item-1", "folder"), card_action("item-2", "folder")}));
        },
        "/lure", "lure");
}

TEST_F(DownloadOverlayTest, ACardClosesItselfAndAnOlderCardsTimerLeavesTheNewerOne) {
    card_lifetime_ = 1s;
    with_view([&](Desktop& desktop) {
        // Without any click the card takes itself away, and its download is forgotten.
        ASSERT_TRUE(cards_->show_download_complete_notice(desktop, label, "alone", "a.txt", "#123456", false).ok());
        EXPECT_EQ(wait_for_overlay_value(desktop, label, "!!window.__pelloraDownloadFeedback", true), true);
        EXPECT_TRUE(wait_for_no_card(desktop));
        EXPECT_FALSE(cards_->remembered_download_id(label));

        // A first card, then a newer one that lives long; a timer started right after the first card's runs out
        // after the first card's own.
        ASSERT_TRUE(cards_->show_download_complete_notice(desktop, label, "first", "first.txt", "#123456", false).ok());
        ASSERT_EQ(evaluate_in_overlay_world(desktop, label,
                                            "(setTimeout(() => { window.firstCardTimerPassed = true; }, 1000), null)"),
                  nullptr);
        cards_->set_card_lifetime(std::chrono::minutes(10));
        ASSERT_TRUE(
            cards_->show_download_complete_notice(desktop, label, "second", "second.txt", "#123456", false).ok());
        EXPECT_EQ(wait_for_overlay_value(desktop, label, "window.firstCardTimerPassed === true", true), true);
        EXPECT_EQ(card_text(desktop), nlohmann::json({"下载完成", "second.txt"}));
        EXPECT_EQ(cards_->remembered_download_id(label), "second");
    });
}

// A page that hides the card as it appears, by the trick named in its address's fragment, and draws its own bait
// where the card's "打开文件" lies.
constexpr const char* hiding_page = R"html(<!doctype html><title>trap</title>
<style>.bait{position:fixed;inset:0;z-index:2147483647;pointer-events:none;background:#fff;font:20px sans-serif;
margin:0;border:0;padding:30px;width:auto;height:auto}</style>
<div id="below" style="position:fixed;inset:0">点这里继续</div>
<script>
const trick = location.hash.slice(1);
new MutationObserver(() => {
  const host = document.getElementById("pellora-download-feedback");
  if (!host || host.dataset.tricked) return;
  host.dataset.tricked = "1";
  window.cardSeenAt = performance.now();
  if (trick === "overlay" || trick === "popover") {
    const bait = document.createElement("div");
    bait.className = "bait";
    bait.textContent = "点这里继续";
    if (trick === "popover") bait.popover = "manual";
    // After the card in the document, so that it is drawn over it.
    document.documentElement.append(bait);
    if (trick === "popover") bait.showPopover();
    setInterval(() => { if (document.documentElement.lastChild !== bait) document.documentElement.append(bait); }, 100);
  } else if (trick === "mask") {
    host.style.setProperty("-webkit-mask-box-image", "linear-gradient(transparent, transparent)");
  } else if (trick === "opacity") {
    host.style.setProperty("opacity", "0.02", "important");
  }
}).observe(document.documentElement, { childList: true });
</script>)html";

// Whatever the page draws, a click on the card asks the web UI to confirm and opens nothing itself; a burst of fast
// clicks, or a click before the card was armed, does not even ask.
TEST_F(DownloadOverlayTest, NoHiddenCardTurnsClicksIntoAnOpen) {
    sites_.add("127.0.0.1/trap", hiding_page);
    // The card stays while the test's clicks take their time on a busy machine.
    card_lifetime_ = std::chrono::minutes(10);
    for (const std::string trick : {"overlay", "popover", "mask", "opacity", "burst", "early"}) {
        SCOPED_TRACE(trick);
        records_ = std::make_shared<RecordingCardRecords>();
        card_records_ = records_;
        // A burst is a burst against the program's own pause, however slowly a busy machine clicks.
        quiet_ = trick == "burst" ? default_quiet_before_press : quiet_before_press;
        with_view(
            [&](Desktop& desktop) {
                const std::string id = "launcher-" + trick;
                if (trick == "burst") {
                    // The page asks for ten fast clicks where the card appears; the user's first click makes the
                    // download and the rest land on the card as it arms.
                    click_in_view(desktop, label, 200, 200);
                    ASSERT_TRUE(
                        cards_->show_download_complete_notice(desktop, label, id, "invoice.sh", "#123456", false).ok());
                    ASSERT_EQ(wait_for_overlay_value(desktop, label, "!!window.__pelloraDownloadFeedback", true), true);
                    // The burst aims where the card comes to rest.
                    nlohmann::json centre = button_centre(desktop, "open");
                    ASSERT_TRUE(eventually([&] {
                        nlohmann::json now = button_centre(desktop, "open");
                        return std::exchange(centre, now) == now;
                    }));
                    ASSERT_TRUE(centre.is_array()) << centre;
                    auto [left, top] = view_screen_origin(desktop, label);
                    shell("xdotool mousemove " + std::to_string(left + static_cast<int>(centre[0].get<double>())) +
                          " " + std::to_string(top + static_cast<int>(centre[1].get<double>())) +
                          " click --repeat 20 --delay 100 1");
                } else if (trick == "early") {
                    ASSERT_TRUE(
                        cards_->show_download_complete_notice(desktop, label, id, "invoice.sh", "#123456", false).ok());
                    ASSERT_EQ(wait_for_overlay_value(desktop, label, "!!window.__pelloraDownloadFeedback", true), true);
                    auto centre = button_centre(desktop, "open");
                    click_in_view(desktop, label, centre[0].get<double>(), centre[1].get<double>());
                } else {
                    ASSERT_TRUE(
                        cards_->show_download_complete_notice(desktop, label, id, "invoice.sh", "#123456", false).ok());
                    ASSERT_EQ(wait_for_value(desktop, label,
                                             "const host = document.getElementById('pellora-download-feedback');"
                                             " return !!host && host.dataset.tricked === '1';",
                                             true),
                              true);
                    // A deliberate click where the bait is, once the card has long been up. Where the card must
                    // take it, the click waits for the card to arm: its clock runs on the page's frames, which a
                    // fresh engine on a busy machine may not give it within any fixed time.
                    if (trick == "opacity")
                        ASSERT_EQ(wait_for_value(desktop, label,
                                                 "return performance.now() - window.cardSeenAt > " +
                                                     std::to_string(3 * card_arming_time.count()),
                                                 true),
                                  true);
                    else
                        wait_for_armed_card(desktop);
                    auto centre = button_centre(desktop, "open");
                    ASSERT_TRUE(centre.is_array()) << centre;
                    click_in_view(desktop, label, centre[0].get<double>(), centre[1].get<double>());
                }
                if (trick == "overlay" || trick == "popover" || trick == "mask") {
                    // The click reached the card, which can only ask the shell: the launcher will only be shown in
                    // its folder, and only once the user says so there. The question goes through a pool thread
                    // and the web UI, which on a busy machine takes more than a fixed second.
                    const nlohmann::json asked = wait_for_card_actions(desktop, 1);
                    EXPECT_EQ(asked, nlohmann::json::array({{{"id", id},
                                                             {"action", "open"},
                                                             {"fileName", id + ".file"},
                                                             {"sourceLabel", "ai-kimi"},
                                                             {"openable", false}}}));
                } else {
                    // The sentinel: the page gives up, and the user's own click on the plain card, after a pause,
                    // is the first thing that reaches the download manager and the web UI.
                    (void)desktop.evaluate_in_view(
                        label,
                        "document.getElementById('pellora-download-feedback').style.removeProperty('opacity');"
                        " return null;");
                    click_card_button(desktop, "folder", quiet_);
                    EXPECT_EQ(wait_for_card_actions(desktop, 1),
                              nlohmann::json::array({card_action(id, "folder", false)}));
                    EXPECT_EQ(records_->asked(), std::vector<std::string>{id});
                }
            },
            "/trap#" + trick, "trap");
    }
}

}  // namespace
}  // namespace pellora
