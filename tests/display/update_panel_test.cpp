// The update tile of the real program against a loopback update server: the silent check after
// start, the release notes with a date this engine cannot read, the download, and an install that fails after
// the AI pages were closed.

#include <gtest/gtest.h>

#include "config/settings_file.h"
#include "support/bridge_call.h"
#include "support/display_fixture.h"
#include "updates/update_server.h"

namespace pellora {
namespace {

using testing::click;
using testing::eventually;
using testing::wait_for_value;

using UpdateTile = testing::DisplayFixture;

bool view_exists(Desktop& desktop) {
    return testing::invoke(desktop, "get_ai_webview_url", {{"label", "ai-deepseek"}})["ok"] == true;
}

const char* const tile = R"(
    const article = [...document.querySelectorAll(".service-tile")].find((tile) => tile.textContent.includes("软件更新"));
    return article ? [article.querySelector("small").textContent, article.querySelector("button").textContent] : null;)";

TEST_F(UpdateTile, ChecksSilentlyShowsTheNotesDownloadsAndRecreatesThePagesAfterAFailedInstall) {
    save_settings([](AppConfig& settings) { settings.first_run_completed = true; });
    testing::UpdateServer server;
    ASSERT_TRUE(server.ok());
    // Bytes that verify but are no program, so the installer cannot start.
    server.offer("9.9.0", "no installer here", "1. 修复代理切换；改进下载。\r\n- 修复代理切换");

    context.updater = {server.endpoint(), testing::public_key_text(), "passive",
                       testing::update_fixture("test-ca.pem").string()};
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('[aria-label=\"打开设置\"]') !== null",
                                 true),
                  true);
        ASSERT_TRUE(eventually([&] { return view_exists(desktop); }, std::chrono::seconds(20)));
        click(desktop, "document.querySelector('[aria-label=\"打开设置\"]')");

        // Six seconds after start the tile learns of the release without being asked and without a toast.
        EXPECT_EQ(wait_for_value(desktop, "main", tile, {"可更新到 9.9.0", "下载更新"}),
                  nlohmann::json({"可更新到 9.9.0", "下载更新"}));
        EXPECT_EQ(desktop.evaluate_in_view("main", "return document.querySelector('.toast-host')?.textContent ?? ''")
                      .value()
                      .get<std::string>()
                      .find("发现新版本"),
                  std::string::npos);
        EXPECT_EQ(desktop.evaluate_in_view("main", R"(
            const notes = document.querySelector(".update-notes-tile");
            return [notes.querySelector(".update-notes-title").textContent, notes.querySelector("small").textContent,
                    [...notes.querySelectorAll("li")].map((item) => item.textContent)];)")
                      .value(),
                  nlohmann::json::parse(R"(["新版本 9.9.0", "2025-01-02 3:04:05.0 +00:00:00 发布", ["修复代理切换", "改进下载"]])"));

        click(desktop, "[...document.querySelectorAll('.compact-action.update')][0]");
        EXPECT_EQ(wait_for_value(desktop, "main", tile, {"9.9.0 已下载并通过校验", "安装并重启"}),
                  nlohmann::json({"9.9.0 已下载并通过校验", "安装并重启"}));

        click(desktop, "[...document.querySelectorAll('.compact-action.update')][0]");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.confirm-dialog strong')?.textContent",
                                 "安装 9.9.0？"),
                  "安装 9.9.0？");
        click(desktop, "document.querySelector('.confirm-dialog-button.primary')");
        // The install closed the pages before the installer failed; the tile offers the install again and the
        // pages are back.
        EXPECT_EQ(wait_for_value(desktop, "main", tile, {"9.9.0 已下载并通过校验", "安装并重启"}),
                  nlohmann::json({"9.9.0 已下载并通过校验", "安装并重启"}));
        EXPECT_TRUE(eventually([&] { return view_exists(desktop); }, std::chrono::seconds(20)));
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
