#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "config/settings_file.h"
#include "config/settings_store.h"
#include "support/display_fixture.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using testing::click;
using testing::element_at;
using testing::eventually;
using testing::shell;
using testing::wait_for_value;

// The settings of a window of `width` x `height` with three nodes.
std::function<void(AppConfig&)> window_of(int width, int height, bool dark) {
    return [=](AppConfig& config) {
        config.window.width = width;
        config.window.height = height;
        config.dark_mode = dark;
        config.subscription_url = "http://127.0.0.1:9/subscription";
        config.proxy_updated_at = "2025-03-01T16:30:00Z";
        for (const char* name : {"香港 01 高速专线", "日本 东京 02", "新加坡 03"})
            config.nodes.push_back(ProxyNode{name, "vmess", "node.example.com", 443, {}});
        config.current_node = "日本 东京 02";
    };
}

using Panels = testing::DisplayFixture;

void wait_for_shell(Desktop& desktop) {
    ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('[aria-label=\"打开设置\"]') !== null",
                             true),
              true);
}

// Opens a panel from the drawer the way a user does, and waits until it shows.
void open_panel(Desktop& desktop, const std::string& button, const std::string& page_class) {
    click(desktop, element_at("[aria-label=\"" + button + "\"]"));
    ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('." + page_class + "') !== null", true),
              true)
        << page_class;
}

// Every problem of the shown panel in the real engine: text cut by its box (ellipsis included) or lying over
// other text, icons without size or shape, and the Chinese face not in use.
const char* const layout_problems = R"(
const page = document.querySelector(".management-page");
if (!page) return ["no panel"];
await document.fonts.ready;
const problems = [];
for (const element of page.querySelectorAll("*")) {
  const style = getComputedStyle(element);
  if (style.display === "none" || element.closest(".sr-only")) continue;
  const scrolls = ["auto", "scroll"].includes(style.overflowY);
  const clips = style.overflowX !== "visible" || style.textOverflow === "ellipsis";
  if (clips && !scrolls && element.scrollWidth > element.clientWidth + 1 && !(shortOrderLabels && element.closest(".ai-order-item")))
    problems.push("cut: " + JSON.stringify(element.textContent.trim().slice(0, 24)));
}
const boxes = [];
const walker = document.createTreeWalker(page, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  if (!node.textContent.trim() || node.parentElement.closest(".sr-only")) continue;
  const range = document.createRange();
  range.selectNodeContents(node);
  for (const rect of range.getClientRects())
    if (rect.width > 0 && rect.height > 0) boxes.push({ rect, text: node.textContent.trim() });
}
for (let i = 0; i < boxes.length; i += 1)
  for (let j = i + 1; j < boxes.length; j += 1) {
    const a = boxes[i].rect, b = boxes[j].rect;
    if (Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1)
      problems.push("overlap: " + boxes[i].text + " / " + boxes[j].text);
  }
for (const icon of page.querySelectorAll("svg")) {
  const rect = icon.getBoundingClientRect();
  if (rect.width < 1 || rect.height < 1 || icon.childElementCount === 0) problems.push("icon: " + icon.getAttribute("class"));
}
const family = getComputedStyle(page).fontFamily.split(",")[0].trim();
const loaded = [...document.fonts].some((face) => face.status === "loaded" && face.family.replace(/"/g, "") === family.replace(/"/g, ""));
if (!loaded || !document.fonts.check("13px " + family, "设置节点下载")) problems.push("font: " + family);
return problems;
)";

struct Look {
    int width;
    int height;
    bool dark;
};

class PanelLook : public testing::DisplayFixture, public ::testing::WithParamInterface<Look> {};

TEST_P(PanelLook, EveryPanelShowsWholeWithItsIconsAndChineseFace) {
    const Look look = GetParam();
    save_settings(window_of(look.width, look.height, look.dark));
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_shell(desktop);
        ASSERT_EQ(wait_for_value(desktop, "main", "return [innerWidth, innerHeight]", {look.width, look.height}),
                  nlohmann::json({look.width, look.height}));
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('main.app').classList.contains('dark-mode')",
                                 look.dark),
                  look.dark);
        // The page's own face is added only after its first frame; the look is judged once it is in use.
        ASSERT_EQ(wait_for_value(desktop, "main",
                                 "return [...document.fonts].some((face) => face.family.replace(/\"/g, '') === "
                                 "'PelloraSans' && face.status === 'loaded')",
                                 true),
                  true)
            << "the PelloraSans face never loaded";
        const std::array<std::array<std::string, 2>, 3> panels{{{"打开节点面板", "node-page"},
                                                                 {"打开下载管理", "download-page"},
                                                                 {"打开设置", "settings-page"}}};
        for (const auto& [button, page] : panels) {
            open_panel(desktop, button, page);
            // Seven site names share the smallest window's width at the order grid's 9 px: there the grid shows
            // them shortened and names each in full as its tooltip and accessible name.
            const std::string allowance = look.width < 380 ? "const shortOrderLabels = true;" : "const shortOrderLabels = false;";
            auto problems = desktop.evaluate_in_view("main", allowance + layout_problems);
            ASSERT_TRUE(problems.ok()) << problems.error();
            EXPECT_EQ(problems.value(), nlohmann::json::array())
                << page << " at " << look.width << "x" << look.height << (look.dark ? " dark" : " light");
        }
    });
    EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(Panels, PanelLook,
                         ::testing::Values(Look{340, 520, false}, Look{340, 520, true}, Look{430, 800, false},
                                           Look{430, 800, true}),
                         [](const ::testing::TestParamInfo<Look>& row) {
                             return std::to_string(row.param.width) + "x" + std::to_string(row.param.height) +
                                    (row.param.dark ? "Dark" : "Light");
                         });

// Every problem of the open drawer's site list: a mark cut by the list's edge, or one lying under the hint of
// more below or under the drawer's foot.
const char* const drawer_problems = R"(
const list = document.querySelector(".ai-list").getBoundingClientRect();
const covers = [".ai-list-more", ".drawer-download"].map((selector) => document.querySelector(selector).getBoundingClientRect());
const problems = [];
for (const mark of document.querySelectorAll(".ai-list .vertical-dock-icon")) {
  const box = mark.getBoundingClientRect();
  const name = mark.closest("button").getAttribute("aria-label");
  if (box.bottom <= list.top + 1 || box.top >= list.bottom - 1) continue;
  if (box.top < list.top - 1 || box.bottom > list.bottom + 1) problems.push("cut: " + name);
  for (const cover of covers)
    if (cover.height > 0 && Math.min(box.bottom, cover.bottom) - Math.max(box.top, cover.top) > 1) problems.push("covered: " + name);
}
return problems;
)";

// In the smallest and the default window the drawer's list ends under a whole mark, and Escape closes an open
// panel (a real key press, as the user gives it).
TEST_P(PanelLook, TheDrawerShowsWholeMarksAndEscapeClosesAPanel) {
    const Look look = GetParam();
    save_settings(window_of(look.width, look.height, look.dark));
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_shell(desktop);
        ASSERT_EQ(wait_for_value(desktop, "main", "return [innerWidth, innerHeight]", {look.width, look.height}),
                  nlohmann::json({look.width, look.height}));
        click(desktop, element_at("[aria-label=\"展开 AI 抽屉\"]"));
        ASSERT_EQ(wait_for_value(desktop, "main",
                                 "return document.querySelectorAll('.ai-list .vertical-dock-icon').length", 7),
                  7);
        // Once the drawer stands open and its list has its height.
        ASSERT_EQ(wait_for_value(desktop, "main",
                                 "return document.querySelector('.drawer').getBoundingClientRect().left === 0 && "
                                 "document.querySelector('.ai-list').style.height !== ''",
                                 true),
                  true);
        EXPECT_EQ(wait_for_value(desktop, "main", drawer_problems, nlohmann::json::array()), nlohmann::json::array())
            << look.width << "x" << look.height;

        open_panel(desktop, "打开设置", "settings-page");
        testing::activate_main_window();
        shell("xdotool key Escape");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.management-page') === null", true),
                  true);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(Panels, TheSaveDialogTakesTheKeyboardWhileTheViewsAreParked) {
    save_settings(window_of(430, 800, false));
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_shell(desktop);
        const nlohmann::json request = {{"id", "1-0"},
                                        {"fileName", "报告.pdf"},
                                        {"directory", "/home/user/Downloads"},
                                        {"sourceLabel", "ai-deepseek"}};
        // The web UI starts listening a moment after its shell shows; a request sent again is not queued twice,
        // so it is sent until the dialog shows.
        ASSERT_TRUE(testing::eventually([&] {
            desktop.emit("download-requested", request);
            auto shown = desktop.evaluate_in_view("main", "return document.querySelectorAll('.download-dialog').length");
            return shown.ok() && shown.value() == 1;
        }, std::chrono::seconds(20))) << "the save dialog never showed";
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.activeElement?.getAttribute('aria-label')",
                                 "下载文件名"),
                  "下载文件名");
        EXPECT_EQ(desktop.evaluate_in_view("main", "return document.querySelector('main.app').className.includes('confirmation-open')")
                      .value(),
                  true);
        // Real key presses reach the name field, not a parked AI page (once the window has the pointer's focus,
        // as it has while the user works in it).
        shell("for id in $(xdotool search --name '^Pellora$' 2>/dev/null); do xwininfo -id $id | grep -q IsViewable "
              "&& xdotool windowactivate --sync $id; done");
        shell("xdotool key --delay 40 End BackSpace BackSpace BackSpace x l s x");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('[aria-label=\"下载文件名\"]').value",
                                 "报告.xlsx"),
                  "报告.xlsx");
        // A request that is already queued is not queued twice; the next one waits behind the first.
        desktop.emit("download-requested", request);
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelectorAll('.download-dialog').length", 1), 1);
    });
    EXPECT_EQ(code, 0);
}

nlohmann::json evaluate(Desktop& desktop, const std::string& script) {
    auto answer = desktop.evaluate_in_view("main", script);
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? answer.value() : nlohmann::json();
}

// What the settings panel shows: start at login, opacity, dark scheme, shortcut and the first two sites.
const char* const shown_settings = R"(
    const order = [...document.querySelectorAll(".ai-order-item")].map((item) => item.dataset.aiOrderId);
    return [document.querySelector('input[aria-label="开机自启"]').checked,
            document.querySelector("#shell-opacity").value,
            document.querySelector("main.app").classList.contains("dark-mode"),
            document.querySelector('input[aria-label="快捷键"]').value,
            order.slice(0, 4)];)";

TEST_F(Panels, SettingsChangedInThePanelSurviveARestart) {
    save_settings(window_of(430, 800, false));
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_shell(desktop);
        open_panel(desktop, "打开设置", "settings-page");
        evaluate(desktop, R"(
            document.querySelector('input[aria-label="开机自启"]').click();
            document.querySelector('input[aria-label="深色模式"]').click();
            const range = document.querySelector("#shell-opacity");
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(range, "0.7");
            range.dispatchEvent(new Event("input", { bubbles: true }));
            document.querySelector('[aria-label="录制快捷键"]').click();
            return true;)");
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.activeElement?.getAttribute('aria-label')", "快捷键"),
                  "快捷键");
        // A key alone keeps recording; a chord with a modifier is saved.
        shell("for id in $(xdotool search --name '^Pellora$' 2>/dev/null); do xwininfo -id $id | grep -q IsViewable "
              "&& xdotool windowactivate --sync $id; done");
        shell("xdotool key --delay 60 k ctrl+shift+k");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('input[aria-label=\"快捷键\"]').value",
                                 "Ctrl+Shift+K"),
                  "Ctrl+Shift+K");
        evaluate(desktop, "document.querySelector('.ai-order-item').focus(); return true;");
        shell("xdotool key alt+Right");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.ai-order-item').dataset.aiOrderId",
                                 "doubao"),
                  "doubao");
        // Dragging the third site over the right half of the fourth puts it after the fourth.
        const std::string origin = shell("xdotool search --name '^Pellora$' 2>/dev/null | while read id; do "
                                         "xwininfo -id $id | grep -q IsViewable && xwininfo -id $id; done | "
                                         "awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}'");
        int window_x = 0, window_y = 0;
        std::istringstream(origin) >> window_x >> window_y;
        auto points = evaluate(desktop, R"(
            const items = [...document.querySelectorAll(".ai-order-item")];
            const from = items[2].getBoundingClientRect(), over = items[3].getBoundingClientRect();
            return [Math.round(from.x + from.width / 2), Math.round(from.y + from.height / 2),
                    Math.round(over.x + over.width * 0.8), Math.round(over.y + over.height / 2)];)");
        ASSERT_EQ(points.size(), 4u);
        auto at = [&](int index, int offset) { return std::to_string(points[index].get<int>() + offset); };
        shell("xdotool mousemove " + at(0, window_x) + " " + at(1, window_y) + " mousedown 1 sleep 0.2 mousemove " +
              at(2, window_x - 10) + " " + at(3, window_y) + " sleep 0.2 mousemove " + at(2, window_x) + " " +
              at(3, window_y) + " sleep 0.2 mouseup 1");
        EXPECT_TRUE(eventually([] {
            AppConfig saved = load_config();
            return !saved.autostart && saved.dark_mode && saved.opacity == 0.7 &&
                   saved.shortcut == std::optional<std::string>("Ctrl+Shift+K") && saved.ai_order.size() == 7 &&
                   saved.ai_order[0] == AiSiteId::Doubao && saved.ai_order[1] == AiSiteId::Deepseek &&
                   saved.ai_order[2] == AiSiteId::Kimi && saved.ai_order[3] == AiSiteId::Qwen;
        }));
    });
    EXPECT_EQ(code, 0);

    // A second run is a restart of the program.
    code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_shell(desktop);
        open_panel(desktop, "打开设置", "settings-page");
        EXPECT_EQ(wait_for_value(desktop, "main", shown_settings,
                                 nlohmann::json::parse(R"([false, "0.7", true, "Ctrl+Shift+K", ["doubao", "deepseek", "kimi", "qwen"]])")),
                  nlohmann::json::parse(R"([false, "0.7", true, "Ctrl+Shift+K", ["doubao", "deepseek", "kimi", "qwen"]])"));
        // Clearing the site's login data asks first; cancelling clears nothing.
        evaluate(desktop, "[...document.querySelectorAll('.data-tile button')].at(-1).click(); return true;");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.confirm-dialog strong')?.textContent",
                                 "清除 DeepSeek 登录数据？"),
                  "清除 DeepSeek 登录数据？");
        evaluate(desktop, "document.querySelector('.confirm-dialog-button.secondary').click(); return true;");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.confirm-dialog') === null", true), true);
    });
    EXPECT_EQ(code, 0);
}

// The window's top-left corner on screen.
std::array<int, 2> window_origin() {
    const std::string origin = shell("xdotool search --name '^Pellora$' 2>/dev/null | while read id; do "
                                     "xwininfo -id $id | grep -q IsViewable && xwininfo -id $id; done | "
                                     "awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}'");
    std::array<int, 2> at{0, 0};
    std::istringstream(origin) >> at[0] >> at[1];
    return at;
}

TEST_F(Panels, StartAtLoginIsRegisteredFromTheFirstStartAndTheSwitchShowsWhatIsRegistered) {
    const auto entry = home.root() / ".config/autostart/com.local.pellora.desktop";
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_shell(desktop);
        // A first start with nothing stored: the switch shows on, and the entry is there.
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(entry); })) << entry;
        open_panel(desktop, "打开设置", "settings-page");
        auto shown = [&] { return evaluate(desktop, "return document.querySelector('input[aria-label=\"开机自启\"]').checked"); };
        EXPECT_EQ(shown(), true);
        EXPECT_EQ(evaluate(desktop, "return document.querySelector('.settings-tile .setting-copy small').textContent"),
                  "登录系统后自动运行");

        // The user switches it off and on again with the pointer: the entry follows each time.
        auto click_switch = [&] {
            auto centre = evaluate(desktop, R"(
                const rect = document.querySelector('.setting-switch').getBoundingClientRect();
                return [Math.round(rect.x + rect.width / 2), Math.round(rect.y + rect.height / 2)];)");
            ASSERT_TRUE(centre.is_array());
            const auto origin = window_origin();
            shell("xdotool mousemove " + std::to_string(origin[0] + centre[0].get<int>()) + " " +
                  std::to_string(origin[1] + centre[1].get<int>()) + " click 1");
        };
        click_switch();
        EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(entry) && shown() == false; }));
        EXPECT_TRUE(eventually([] { return !load_config().autostart; }));
        click_switch();
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(entry) && shown() == true; }));
        EXPECT_TRUE(eventually([] { return load_config().autostart; }));
    });
    EXPECT_EQ(code, 0);
}

// The update tile reads release dates with the engine's own date parser and shows them in Shanghai time; the
// updater's date text is not ISO, and this engine cannot read it, so the tile shows it as given.
TEST_F(Panels, TheEngineReadsIsoDatesInShanghaiTimeButNotTheUpdaterDateText) {
    save_settings(window_of(430, 800, false));
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_shell(desktop);
        auto answer = desktop.evaluate_in_view("main", R"(
            const format = new Intl.DateTimeFormat("zh-CN", { timeZone: "Asia/Shanghai", month: "numeric", day: "numeric",
                                                              hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
            const parts = format.formatToParts(new Date("2025-03-01T16:30:00Z"));
            const part = (type) => parts.find((entry) => entry.type === type).value;
            return [[part("month"), part("day"), part("hour"), part("minute")],
                    Number.isNaN(new Date("2025-06-01 8:05:09.12 +08:00:00").getTime())];)");
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer.value(), nlohmann::json::parse(R"([["3", "2", "00", "30"], true])"));
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
