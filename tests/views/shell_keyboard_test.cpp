// The web UI's dialogs with the real keyboard: they take the keys as they open, also after a click in a site or
// from the tray, and hand them back to where they were as they close.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "views/shell_support.h"

namespace pellora {
namespace {

using testing::click_download_link_in_site;
using testing::click_into_site;
using testing::eventually;
using testing::js;
using testing::shell;
using testing::shell_keyboard;
using testing::wait_for_value;

TEST(ShellKeyboard, TheSaveDialogTakesTheKeysAfterAClickInASiteAndGivesThemBack) {
    testing::ShellWindow window;
    std::mutex mutex;
    std::vector<std::string> started_names;
    window.application().dispatcher().replace_body("start_pending_download",
                                           [&](CommandContext&, const nlohmann::json& args) -> Result<CommandReply> {
                                               std::lock_guard lock(mutex);
                                               started_names.push_back(args.value("fileName", ""));
                                               return Error{"未开始下载"};
                                           });
    window.run([&](Application& app) {
        Desktop& desktop = app.desktop();
        click_into_site(app, "ai-deepseek");

        click_download_link_in_site(app, "ai-deepseek");
        EXPECT_EQ(wait_for_value(desktop, "main", shell_keyboard, nlohmann::json::parse(R"([true, "下载文件名"])")),
                  nlohmann::json::parse(R"([true, "下载文件名"])"));
        shell("xdotool key ctrl+a && xdotool type --delay 40 renamed.zip");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('[aria-label=\"下载文件名\"]')?.value",
                                 "renamed.zip"),
                  "renamed.zip");
        shell("xdotool key Return");
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return started_names == std::vector<std::string>{"renamed.zip"};
        }));
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.download-dialog') === null", true),
                  true);
        // Closed, the dialog leaves the keys with the page the user was in.
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.hasFocus()", true), true);
        EXPECT_EQ(js(desktop, "main", "return document.hasFocus()"), false);
    });
}

// Tab goes round the whole window: from the site's last control to the title bar's first button, along the title
// bar, and from its last button back into the site (after one stop on the window itself).
TEST(ShellKeyboard, TabGoesFromTheSiteToTheTitleBarAndBack) {
    testing::ShellWindow window;
    window.run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(js(desktop, "ai-deepseek", R"(
            document.body.append(document.createElement('button'), document.createElement('input'));
            return true;)"),
                  true);
        click_into_site(app, "ai-deepseek");
        ASSERT_EQ(js(desktop, "ai-deepseek",
                     "document.querySelector('input').focus(); return document.activeElement.tagName"),
                  "INPUT");
        shell("xdotool key Tab");
        EXPECT_EQ(wait_for_value(desktop, "main", shell_keyboard, nlohmann::json::parse(R"([true, "展开 AI 抽屉"])")),
                  nlohmann::json::parse(R"([true, "展开 AI 抽屉"])"));
        shell("xdotool key Tab Tab Tab Tab Tab");
        EXPECT_EQ(wait_for_value(desktop, "main", shell_keyboard, nlohmann::json::parse(R"([true, "关闭到托盘"])")),
                  nlohmann::json::parse(R"([true, "关闭到托盘"])"));
        const auto site_has_keys = [&] { return js(desktop, "ai-deepseek", "return document.hasFocus()") == true; };
        bool back_in_site = false;
        for (int press = 0; press < 3 && !back_in_site; ++press) {
            shell("xdotool key Tab");
            back_in_site = eventually(site_has_keys, std::chrono::seconds(2));
        }
        EXPECT_TRUE(back_in_site);
    });
}

// Tab goes round the dialog's own controls, never to the title bar behind it; Escape cancels the download.
TEST(ShellKeyboard, TheSaveDialogKeepsTabInsideAndEscapeCancels) {
    testing::ShellWindow window;
    std::atomic<int> starts{0};
    std::atomic<int> dismissals{0};
    window.application().dispatcher().replace_body("start_pending_download",
                                                   [&](CommandContext&, const nlohmann::json&) -> Result<CommandReply> {
                                                       ++starts;
                                                       return Error{"未开始下载"};
                                                   });
    window.application().dispatcher().replace_body("dismiss_pending_download",
                                                   [&](CommandContext&, const nlohmann::json&) -> Result<CommandReply> {
                                                       ++dismissals;
                                                       return CommandReply(nullptr);
                                                   });
    window.run([&](Application& app) {
        Desktop& desktop = app.desktop();
        click_into_site(app, "ai-deepseek");
        click_download_link_in_site(app, "ai-deepseek");
        ASSERT_EQ(wait_for_value(desktop, "main", shell_keyboard, nlohmann::json::parse(R"([true, "下载文件名"])")),
                  nlohmann::json::parse(R"([true, "下载文件名"])"));
        const char* focus_in_dialog =
            "return [document.querySelector('.download-dialog')?.contains(document.activeElement) ?? false,"
            " document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent]";
        std::vector<std::string> reached;
        nlohmann::json before = {true, "下载文件名"};
        for (int press = 0; press < 6; ++press) {
            shell("xdotool key Tab");
            // The key reaches the page a moment after xdotool has sent it: the focus has moved once it left the
            // element it was on.
            nlohmann::json where;
            (void)eventually([&] { return (where = js(desktop, "main", focus_in_dialog)) != before; });
            ASSERT_TRUE(where.is_array() && where[0] == true) << press << ": " << where.dump();
            reached.push_back(where[1].is_string() ? where[1].get<std::string>() : "");
            before = where;
        }
        // Round and round: the close button, the name, 取消 and the confirm button (named for the way the file
        // goes), nothing else.
        std::set<std::string> seen(reached.begin(), reached.end());
        seen.erase("直接下载");
        seen.erase("通过代理下载");
        EXPECT_EQ(seen, (std::set<std::string>{"取消下载", "下载文件名", "取消"})) << ::testing::PrintToString(reached);
        EXPECT_TRUE(std::count(reached.begin(), reached.end(), "直接下载") +
                        std::count(reached.begin(), reached.end(), "通过代理下载") ==
                    2)
            << ::testing::PrintToString(reached);
        shell("xdotool key shift+Tab");
        EXPECT_EQ(js(desktop, "main", focus_in_dialog)[0], true);

        shell("xdotool key Escape");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.download-dialog') === null", true),
                  true);
        EXPECT_TRUE(eventually([&] { return dismissals.load() == 1; }));
        EXPECT_EQ(starts.load(), 0);
    });
}

// A question opened with the mouse shows where the keyboard is: its default 取消 wears the focus ring, Tab stays
// among its buttons and Escape answers no.
TEST(ShellKeyboard, AQuestionOpenedWithTheMouseShowsItsFocusAndKeepsTheKeys) {
    testing::ShellWindow window;
    window.run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(js(desktop, "main", "document.querySelector('[aria-label=\"打开设置\"]').click(); return true;"),
                  true);
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.settings-page') !== null", true),
                  true);
        ASSERT_EQ(
            js(desktop, "main",
               "document.querySelector('.data-tile .compact-action').scrollIntoView({block: 'center'}); return true;"),
            true);
        auto clear = testing::centre_of(desktop, ".data-tile .compact-action");
        ASSERT_TRUE(clear.has_value());
        testing::pointer_at(app, clear->first, clear->second, "click 1");
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.confirm-dialog') !== null", true),
                  true);
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.activeElement?.textContent", "取消"), "取消");
        EXPECT_EQ(js(desktop, "main", "return getComputedStyle(document.activeElement).outlineStyle"), "solid");
        for (int press = 0; press < 4; ++press) {
            shell("xdotool key Tab");
            EXPECT_EQ(js(desktop, "main",
                         "return document.querySelector('.confirm-dialog').contains(document.activeElement)"),
                      true)
                << press;
        }
        shell("xdotool key Escape");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.confirm-dialog') === null", true),
                  true);
    });
}

TEST(ShellKeyboard, TheTrayQuitConfirmationAnswersEscapeAndEnterAtOnce) {
    testing::ShellWindow window;
    std::atomic<int> quit_calls{0};
    window.application().dispatcher().replace_body("quit_app", [&](CommandContext&, const nlohmann::json&) -> Result<CommandReply> {
        ++quit_calls;
        return CommandReply(nullptr);
    });
    window.run([&](Application& app) {
        Desktop& desktop = app.desktop();
        MainWindowControl& control = *app.desktop().window_control();
        click_into_site(app, "ai-deepseek");
        auto dialog_open = [&] {
            return js(desktop, "main", "return document.querySelector('.confirm-dialog') !== null") == true;
        };

        // From the tray while the user works in a site: Escape closes the question, and the site has the keys
        // again.
        ASSERT_TRUE(control.activate_tray_item("quit"));
        ASSERT_TRUE(eventually(dialog_open));
        EXPECT_EQ(wait_for_value(desktop, "main", shell_keyboard, nlohmann::json::parse(R"([true, null])")),
                  nlohmann::json::parse(R"([true, null])"));
        EXPECT_EQ(js(desktop, "main", "return document.activeElement?.textContent"), "取消");
        shell("xdotool key Escape");
        EXPECT_TRUE(eventually([&] { return !dialog_open(); }));
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.hasFocus()", true), true);
        EXPECT_EQ(quit_calls, 0);

        // From the tray while the window is hidden in it, with a button of the web UI focused in its page: Tab
        // and Enter confirm, and the button is focused again once the question has gone.
        ASSERT_EQ(js(desktop, "main", "document.querySelector('.pin-toggle').focus(); return document.activeElement?.className"),
                  js(desktop, "main", "return document.querySelector('.pin-toggle').className"));
        ASSERT_TRUE(control.hide());
        ASSERT_TRUE(control.activate_tray_item("quit"));
        ASSERT_TRUE(eventually(dialog_open));
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.hasFocus()", true), true);
        shell("xdotool key Tab Return");
        EXPECT_TRUE(eventually([&] { return quit_calls == 1; }));
        EXPECT_TRUE(eventually([&] { return !dialog_open(); }));
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.activeElement?.classList.contains('pin-toggle')", true),
                  true);
    });
}

}  // namespace
}  // namespace pellora
