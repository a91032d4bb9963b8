#include <gtest/gtest.h>

#include <set>

#include "ai_webviews/ai_views_support.h"
#include "downloads/downloads_test_support.h"
#include "downloads/download_manager.h"
#include "downloads/page_capture.h"
#include "platform/ai_view_host.h"
#include "support/test_home.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A page that offers an ordinary file, and files it makes itself.
class DownloadSite : public LoopbackServer {
public:
    DownloadSite() {
        server().Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                "<!doctype html><title>site</title><script>window.received = [];"
                "window.__PELLORA_IPC__ = { dispatch: (e, p) => window.received.push(e) };"
                "function save(href, name) { const a = document.createElement('a'); a.href = href;"
                " if (name !== undefined) a.download = name; document.body.appendChild(a); a.click(); a.remove(); }"
                "function saveBlob(text, name) { save(URL.createObjectURL(new Blob([text])), name); }"
                "</script><body></body>",
                "text/html");
        });
        server().Get("/files/report.zip", [this](const httplib::Request&, httplib::Response& response) {
            ++file_requests;
            response.set_header("Content-Disposition", "attachment; filename=\"季度 report.zip\"");
            response.set_content("zip-bytes", "application/zip");
        });
        start();
    }
    std::atomic<int> file_requests = 0;
};

AiViewSpec capture_view(const std::string& label, const std::string& url, const fs::path& profile,
                        const std::shared_ptr<DownloadManager>& manager) {
    AiViewSpec spec;
    spec.label = label;
    spec.url = url;
    spec.profile_folder = profile;
    spec.bounds = {0, 40, 400, 300};
    spec.downloads = page_download_hooks([manager] { return manager; }, label);
    return spec;
}

std::vector<DownloadItem> wait_for_items(DownloadManager& manager, std::size_t count, bool all_finished) {
    std::vector<DownloadItem> items;
    for (int i = 0; i < 200; ++i) {
        items = manager.items();
        bool finished = std::all_of(items.begin(), items.end(), [](auto& item) { return is_finished(item.status); });
        if (items.size() >= count && (!all_finished || finished)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return items;
}

TEST(DownloadCapture, WebFilesWaitForTheUserAndPageFilesAreSavedByTheView) {
    TemporaryHome home;
    DownloadSite site;
    auto application = make_test_application();
    const fs::path downloads = home.root() / "Downloads";
    auto manager = std::make_shared<DownloadManager>(application->desktop(), home.config_folder() / "download-history.json",
                                                     downloads);
    int code = run_app_scenario(*application, [&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        (void)desktop.evaluate_in_view("main", R"(
            window.requested = [];
            await window.__PELLORA_IPC__.listen('download-requested', (e) => window.requested.push(e.payload));)");
        ASSERT_TRUE(desktop.ai_views()->create_view(capture_view("ai-kimi", site.url(), home.root() / "p", manager)).ok());
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return document.title", "site"), "site");

        // An ordinary web file: one request to the main web UI, nothing saved, no record.
        ASSERT_TRUE(desktop.evaluate_in_view("ai-kimi", "save('/files/report.zip', '')").ok());
        auto requested = wait_for_value(desktop, "main", "return window.requested.length", 1);
        ASSERT_EQ(requested, 1);
        auto request = desktop.evaluate_in_view("main", "return window.requested[0]").value();
        EXPECT_EQ(request["fileName"], "季度 report.zip");
        EXPECT_EQ(request["sourceLabel"], "ai-kimi");
        EXPECT_EQ(request["directory"], downloads.string());
        EXPECT_EQ(manager->take_pending_download(request["id"]).value().request_url, site.url("/files/report.zip"));
        EXPECT_TRUE(manager->items().empty());

        // Files the page makes are saved by the view under free names, and their records complete.
        (void)desktop.evaluate_in_view("ai-kimi", "saveBlob('chart-one', 'chart.png')");
        ASSERT_EQ(wait_for_items(*manager, 1, true).size(), 1u);
        (void)desktop.evaluate_in_view("ai-kimi", "saveBlob('chart-two', 'chart.png')");
        (void)desktop.evaluate_in_view("ai-kimi", "save('data:application/octet-stream,raw', '')");
        auto items = wait_for_items(*manager, 3, true);
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[2].path, (downloads / "chart.png").string());
        EXPECT_EQ(read_file(items[2].path), "chart-one");
        EXPECT_EQ(items[2].status, DownloadStatus::Completed);
        EXPECT_EQ(items[2].received_bytes, 9u);
        // The engine names the data: file itself; the second chart is numbered.
        std::set<std::string> later = {items[0].file_name, items[1].file_name};
        EXPECT_TRUE(later.contains("chart (1).png"));
        for (const auto& item : items) {
            EXPECT_EQ(item.status, DownloadStatus::Completed) << item.file_name;
            EXPECT_TRUE(fs::exists(item.path)) << item.path;
        }

        // The page itself never hears of any of it.
        EXPECT_EQ(desktop.evaluate_in_view("ai-kimi", "return window.received").value(), nlohmann::json::array());
        EXPECT_EQ(wait_for_value(desktop, "main", "return window.requested.length", 1), 1);
    });
    EXPECT_EQ(code, 0);
    // Nothing of the web file reached the folder, not even a partial file of the engine.
    for (const auto& entry : fs::directory_iterator(downloads))
        EXPECT_EQ(entry.path().string().find("report"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace pellora
