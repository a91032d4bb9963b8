// A download from an AI page in the real program, seen from the web UI: the save dialog, the confirmed
// transfer through the stand-in core, and the downloads panel.

#include <gtest/gtest.h>

#include "ai_webviews/ai_views_support.h"
#include "downloads/downloads_test_support.h"
#include "mihomo/manager.h"
#include "mihomo/mihomo_test_support.h"
#include "support/display_fixture.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;
using namespace testing;

using DownloadPanel = DisplayFixture;

TEST_F(DownloadPanel, APageDownloadIsNamedInTheDialogFetchedThroughTheCoreAndListed) {
    // Makes the program resolve the download folder to $HOME/Downloads, which the dialog and the
    // final check expect.
    write_file(home.root() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    LoopbackServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& response) {
        // save() starts a download from script with the name planted.sh. The #report link is a
        // plain download link for the user to click.
        response.set_content("<!doctype html><title>site</title><script>"
                             "function save(href) { const a = document.createElement('a'); a.href = href;"
                             " a.download = 'planted.sh'; document.body.appendChild(a); a.click(); a.remove(); }"
                             "</script><body><a id='report' href='/files/report.zip' download"
                             " style='display:block;width:200px;height:30px'>report</a></body>",
                             "text/html");
    });
    // A known size of 200000 bytes is compared with the saved file after the run.
    site.server().Get("/files/report.zip", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(200000, 'z'), "application/zip");
    });
    site.start();

    use_standin_core();
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('[aria-label=\"打开下载管理\"]') !== null",
                                 true),
                  true);
        AppConfig config;
        config.nodes = {node_from_yaml("{name: HK 01, type: ss, server: hk.example.net, port: 1}")};
        auto mihomo = app.state().find<MihomoManager>();
        // The core starts with a route built from one node in a config, so the confirmed download
        // can be fetched through it.
        ASSERT_TRUE(mihomo->start_with_route(prepare_route(config, "HK 01", std::nullopt).value()).proxy_available);
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-kimi", site.url("/"), 0, 40, 400, 300)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return document.title", "site"), "site");

        // A file the page makes and saves without the user is refused, and the user is told.
        record_toasts(desktop);
        // A blob URL saved by script without the user must be refused; the page tells the user
        // with a toast.
        ASSERT_TRUE(desktop.evaluate_in_view("ai-kimi", "save(URL.createObjectURL(new Blob(['echo planted'])))").ok());
        EXPECT_EQ(wait_for_toast(desktop, "已阻止网页自动下载"), "已阻止网页自动下载");

        // A download link opens the save dialog, which names the site that asked.
        ASSERT_TRUE(desktop.evaluate_in_view("ai-kimi", "document.getElementById('report').click()").ok());
        // The dialog's name field is filled from the link's URL, since the link's download
        // attribute is empty.
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('[aria-label=\"下载文件名\"]')?.value",
                                 "report.zip"),
                  "report.zip");
        EXPECT_EQ(
            desktop.evaluate_in_view("main", "return document.querySelector('.download-source span:last-child').textContent")
                .value(),
            "Kimi");
        // The directory's title shows the full download folder path.
        EXPECT_EQ(desktop.evaluate_in_view("main", "return document.querySelector('.download-directory[title]').title").value(),
                  (home.root() / "Downloads").string());
        // Clicking the primary action confirms the download; the dialog must then close.
        click(desktop, "document.querySelector('.download-dialog-actions .primary')");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.download-dialog') === null", true),
                  true);

        click(desktop, "document.querySelector('[aria-label=\"打开下载管理\"]')");
        // One row shows the finished download with its name and a button to open its folder.
        EXPECT_EQ(wait_for_value(desktop, "main", R"(
            const row = document.querySelector(".download-row");
            return row ? [row.className, row.querySelector(".download-title-line strong").textContent,
                          document.querySelector('[aria-label="打开 report.zip 所在位置"]') !== null] : null;)",
                                 nlohmann::json::parse(R"(["download-row completed", "report.zip", true])")),
                  nlohmann::json::parse(R"(["download-row completed", "report.zip", true])"));
        // The panel header counts a single record, so the refused download left none.
        EXPECT_EQ(desktop.evaluate_in_view("main", "return document.querySelector('.management-page-head p').textContent")
                      .value(),
                  "1 条下载记录");

        // Clearing keeps nothing finished.
        click(desktop, "document.querySelector('.download-clear-action')");
        // Clearing removes the finished record and the panel shows its empty state.
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.download-empty') !== null", true),
                  true);
        EXPECT_TRUE(mihomo->stop_process().ok());
    });
    EXPECT_EQ(code, 0);
    // The confirmed file is saved in full.
    EXPECT_TRUE(read_file(home.root() / "Downloads/report.zip") == std::string(200000, 'z'));
    // The refused script download was never written.
    EXPECT_FALSE(fs::exists(home.root() / "Downloads/planted.sh"));
}

}  // namespace
}  // namespace pellora
