// The web UI's dialogs with the real keyboard: they take the keys as they open, also after a click in a site or
// from the tray, and hand them back to where they were as they close.

#include <gtest/gtest.h>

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
