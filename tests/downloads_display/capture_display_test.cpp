#include <gtest/gtest.h>

#include <set>

#include "ai_webviews/ai_views_support.h"
#include "ai_webviews/page_policy_support.h"
#include "downloads/downloads_test_support.h"
#include "downloads/download_manager.h"
#include "downloads/page_capture.h"
#include "platform/ai_view_host.h"
#include "support/test_home.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A page that offers an ordinary file, and files it makes itself behind links the user clicks.
class DownloadSite : public LoopbackServer {
public:
    DownloadSite() {
        server().Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                "<!doctype html><title>site</title><script>window.received = [];"
                "window.__PELLORA_IPC__ = { dispatch: (e, p) => window.received.push(e) };"
                "function save(href, name) { const a = document.createElement('a'); a.href = href;"
                " if (name !== undefined) a.download = name; document.body.appendChild(a); a.click(); a.remove(); }"
                "function blobLink(id, text, name) { const a = document.createElement('a'); a.id = id;"
                " a.href = URL.createObjectURL(new Blob([text])); a.download = name; a.textContent = id;"
                " a.style = 'display:block;width:200px;height:30px'; document.body.appendChild(a); }"
                "</script><body><a id='raw' href='data:application/octet-stream,raw' download=''"
                " style='display:block;width:200px;height:30px'>raw</a><a id='report' href='/files/report.zip'"
                " download style='display:block;width:200px;height:30px'>report</a><script>"
                "blobLink('chart-one', 'chart-one', 'chart.png'); blobLink('chart-two', 'chart-two', 'chart.png');"
                "blobLink('big', 'x'.repeat(200 * 1024), 'big.bin');</script></body>",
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

void click_link(Desktop& desktop, const std::string& label, const std::string& id) {
    auto centre = desktop
                      .evaluate_in_view(label, "const r = document.getElementById(" + nlohmann::json(id).dump() +
                                                   ").getBoundingClientRect(); return [r.left + 20, r.top + r.height / 2];")
                      .value();
    ASSERT_TRUE(centre.is_array()) << id;
    click_in_view(desktop, label, centre[0].get<double>(), centre[1].get<double>());
}

AiViewSpec capture_view(const std::string& label, const std::string& url, const fs::path& profile,
                        const std::shared_ptr<DownloadManager>& manager) {
    AiViewSpec spec;
    spec.label = label;
    spec.url = url;
    spec.profile_folder = profile;
    spec.bounds = {0, 40, 400, 300};
    spec.downloads = page_download_hooks(
        manager->workers(), [manager] { return manager; }, label);
    return spec;
}

std::vector<DownloadItem> wait_for_items(DownloadManager& manager, std::size_t count, bool all_finished) {
    std::vector<DownloadItem> items;
    (void)eventually([&] {
        items = manager.items();
        bool finished = std::all_of(items.begin(), items.end(), [](auto& item) { return is_finished(item.status); });
        return items.size() >= count && (!all_finished || finished);
    });
    return items;
}

// The views on an empty page of the program's own (no web UI, whose site views would disturb them).
class DownloadCapture : public DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        use_bare_page();
    }
};

TEST_F(DownloadCapture, WebFilesWaitForTheUserAndPageFilesAreSavedByTheView) {
    DownloadSite site;
    const fs::path downloads = home.root() / "Downloads";
    auto manager =
        std::make_shared<DownloadManager>(application().desktop(), application().workers(), application().transfers(),
                                          home.config_folder() / "download-history.json", downloads);
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        (void)desktop.evaluate_in_view("main", R"(
            window.requested = [];
            await window.__PELLORA_IPC__.listen('download-requested', (e) => window.requested.push(e.payload));)");
        AiViewSpec spec = capture_view("ai-kimi", site.url(), home.root() / "p", manager);
        spec.downloads.saved_size_limit = std::uint64_t{100} * 1024;
        ASSERT_TRUE(desktop.ai_views()->create_view(spec).ok());
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return document.title", "site"), "site");

        // Files the page makes are saved by the view under free names when the user clicks for them, and their
        // records complete. (Clicked first: the save dialog of a web file parks the view.)
        click_link(desktop, "ai-kimi", "chart-one");
        ASSERT_EQ(wait_for_items(*manager, 1, true).size(), 1u);
        click_link(desktop, "ai-kimi", "chart-two");
        ASSERT_EQ(wait_for_items(*manager, 2, true).size(), 2u);
        click_link(desktop, "ai-kimi", "raw");
        auto items = wait_for_items(*manager, 3, true);
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[2].path, (downloads / "chart.png").string());
        EXPECT_EQ(read_file(items[2].path), "chart-one");
        EXPECT_EQ(items[2].status, DownloadStatus::Completed);
        EXPECT_EQ(items[2].received_bytes, 9u);
        EXPECT_EQ(items[1].file_name, "chart (1).png");
        for (const auto& item : items) {
            EXPECT_EQ(item.status, DownloadStatus::Completed) << item.file_name;
            EXPECT_TRUE(fs::exists(item.path)) << item.path;
        }

        // A file past the size bound is stopped, and nothing of it stays.
        click_link(desktop, "ai-kimi", "big");
        items = wait_for_items(*manager, 4, true);
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(items[0].status, DownloadStatus::Failed);
        EXPECT_FALSE(fs::exists(items[0].path)) << items[0].path;

        // An ordinary web file the user clicks: one request to the main web UI, nothing saved, no record.
        click_link(desktop, "ai-kimi", "report");
        auto requested = wait_for_value(desktop, "main", "return window.requested.length", 1);
        ASSERT_EQ(requested, 1);
        auto request = desktop.evaluate_in_view("main", "return window.requested[0]").value();
        EXPECT_EQ(request["fileName"], "季度 report.zip");
        EXPECT_EQ(request["sourceLabel"], "ai-kimi");
        EXPECT_EQ(request["directory"], downloads.string());
        EXPECT_EQ(manager->take_pending_download(request["id"]).value().request_url, site.url("/files/report.zip"));
        EXPECT_EQ(manager->items().size(), 4u);

        // The page itself never hears of any of it.
        EXPECT_EQ(desktop.evaluate_in_view("ai-kimi", "return window.received").value(), nlohmann::json::array());
    });
    EXPECT_EQ(code, 0);
    // Nothing of the web file reached the folder, not even a partial file of the engine.
    for (const auto& entry : fs::directory_iterator(downloads))
        EXPECT_EQ(entry.path().string().find("report"), std::string::npos) << entry.path();
}

// A page that tries to save files it made by itself, one of them named to become a hidden file in the home folder,
// and a button that saves several on one click.
constexpr const char* pushy_download_page = R"html(<!doctype html><title>pushy</title>
<style>a, button { display: block; width: 200px; height: 30px; }</style>
<script>
const made = (text) => URL.createObjectURL(new Blob([text]));
function save(href, name) { const a = document.createElement("a"); a.href = href; a.download = name;
  document.body.appendChild(a); a.click(); a.remove(); }
</script>
<a id="profile" download="&#xa0;.bash_profile">profile</a>
<button id="burst" onclick="for (let i = 0; i < 5; ++i) save(made('burst ' + i), 'burst-' + i + '.txt');">burst</button>
<script>
document.getElementById("profile").href = made("echo planted");
let tries = 0;
const unasked = () => {
  if (tries === 20) { window.unaskedDone = true; return; }
  save(tries % 2 ? made("unasked") : "data:application/octet-stream,unasked", "unasked-" + tries++ + ".sh");
  setTimeout(unasked, 30);
};
unasked();
</script>)html";

nlohmann::json wait_for_download_items(Desktop& desktop, std::size_t count) {
    nlohmann::json items;
    (void)eventually([&] {
        items = download_items(desktop);
        return items.size() >= count && std::all_of(items.begin(), items.end(), [](const nlohmann::json& item) {
                   return item["status"] == "completed" || item["status"] == "failed";
               });
    });
    return items;
}

TEST_F(DownloadCapture, APageSavesAFileOfItsOwnOnlyOnAClickAndNeverAHiddenOne) {
    // What xdg-user-dirs writes for a Downloads folder reset to the home folder.
    write_file(home.root() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
    FixtureSites pages;
    pages.add("127.0.0.1/", pushy_download_page);
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        (void)desktop.evaluate_in_view("main", R"(
            window.blocked = [];
            await window.__PELLORA_IPC__.listen('page-download-blocked', (e) => window.blocked.push(e.payload));)");
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-kimi", pages.url("/"), 10, 40, 400, 500)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return window.unaskedDone === true", true), true);
        // The web UI hears of what was refused, so it can tell the user.
        ASSERT_EQ(wait_for_value(desktop, "main", "return window.blocked.length > 0", true), true);
        EXPECT_EQ(desktop.evaluate_in_view("main", "return window.blocked[0]").value(),
                  nlohmann::json({{"sourceLabel", "ai-kimi"}}));

        // The user's click is the first file saved; it lands in Downloads, not hidden in the home folder.
        click_link(desktop, "ai-kimi", "profile");
        auto items = wait_for_download_items(desktop, 1);
        ASSERT_EQ(items.size(), 1u) << items;
        EXPECT_EQ(items[0]["status"], "completed");
        EXPECT_EQ(items[0]["path"], (home.root() / "Downloads" / "bash_profile").string());
        EXPECT_EQ(read_file(home.root() / "Downloads" / "bash_profile"), "echo planted");
        EXPECT_FALSE(fs::exists(home.root() / ".bash_profile"));

        // One click saves one file, however many the page asks for on it.
        click_link(desktop, "ai-kimi", "burst");
        ASSERT_EQ(wait_for_download_items(desktop, 2).size(), 2u);
        click_link(desktop, "ai-kimi", "profile");
        items = wait_for_download_items(desktop, 3);
        ASSERT_EQ(items.size(), 3u) << items;
        EXPECT_TRUE(items[1]["fileName"].get<std::string>().starts_with("burst-")) << items[1];
        EXPECT_EQ(items[0]["fileName"], "bash_profile (1)");
    });
    EXPECT_EQ(code, 0);
    for (const auto& entry : fs::directory_iterator(home.root() / "Downloads"))
        EXPECT_EQ(entry.path().filename().string().find("unasked"), std::string::npos) << entry.path();
}

// Attachment frames whose bodies never end; counts the transfers the program let go.
class EndlessAttachments : public LoopbackServer {
public:
    EndlessAttachments() {
        server().Get("/", [](const httplib::Request&, httplib::Response& response) {
            std::string page = "<!doctype html><title>many</title><body>";
            for (int i = 0; i < 100; ++i)
                page += "<iframe style='display:none' src='/file/" + std::to_string(i) + "'></iframe>";
            response.set_content(page, "text/html");
        });
        server().Get("/plain", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!doctype html><title>plain</title><body style='height:2000px'>", "text/html");
        });
        server().Get(R"(/file/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"file-" + request.matches[1].str() + ".bin\"");
            response.set_chunked_content_provider(
                "application/octet-stream",
                [](std::size_t, httplib::DataSink& sink) {
                    const std::string chunk(4096, 'x');
                    return sink.write(chunk.data(), chunk.size());
                },
                [this](bool) { ++ended; });
        });
        start();
    }
    std::atomic<int> ended = 0;
};

TEST_F(DownloadCapture, AHundredRequestedFilesLeaveFiveWaitingAndNoRecords) {
    EndlessAttachments site;
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        (void)desktop.evaluate_in_view("main", R"(
            window.requested = [];
            await window.__PELLORA_IPC__.listen('download-requested', (e) => window.requested.push(e.payload));)");
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-kimi", site.url("/"), 10, 40, 400, 500)),
                  succeeded());
        // Every transfer ends once the program has answered it.
        ASSERT_TRUE(eventually([&] { return site.ended == 100; }, std::chrono::seconds(60)))
            << site.ended << " of 100 transfers ended";
        auto requested = desktop.evaluate_in_view("main", "return window.requested").value();
        ASSERT_EQ(requested.size(), 5u) << requested;
        for (const auto& request : requested) EXPECT_EQ(request["sourceLabel"], "ai-kimi");
        EXPECT_EQ(download_items(desktop), nlohmann::json::array());

        // An answered request makes room for the next, but once the user has said no the view's requests are
        // dropped until the user presses in it.
        ASSERT_EQ(invoke(desktop, "dismiss_pending_download", {{"id", requested[0]["id"]}}), succeeded());
        (void)desktop.evaluate_in_view("ai-kimi", "location.href = '/file/100'; return null;");
        ASSERT_TRUE(eventually([&] { return site.ended == 101; })) << site.ended;
        EXPECT_EQ(desktop.evaluate_in_view("main", "return window.requested.length").value(), 5);
        click_in_view(desktop, "ai-kimi", 20, 20);
        (void)desktop.evaluate_in_view("ai-kimi", "location.href = '/file/101'; return null;");
        ASSERT_EQ(wait_for_value(desktop, "main", "return window.requested.length", 6), 6);
        EXPECT_EQ(desktop.evaluate_in_view("main", "return window.requested[5].fileName").value(), "file-101.bin");
    });
    EXPECT_EQ(code, 0);
}

// A view the user cannot see raises no save dialog on its own; once shown again, it may.
TEST_F(DownloadCapture, AHiddenViewRaisesNoSaveDialogWithoutAPress) {
    EndlessAttachments site;
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        (void)desktop.evaluate_in_view("main", R"(
            window.requested = [];
            await window.__PELLORA_IPC__.listen('download-requested', (e) => window.requested.push(e.payload));)");
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-kimi", site.url("/plain"), 10, 40, 400, 500)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return document.title", "plain"), "plain");
        AiViewHost& views = *desktop.ai_views();

        // Hidden, and parked outside the window as the web UI parks views behind a dialog.
        const std::function<void()> hide_ways[] = {
            [&] { ASSERT_TRUE(views.hide_view("ai-kimi").ok()); },
            [&] { ASSERT_EQ(invoke(desktop, "park_all_ai_webviews", nlohmann::json::object()), succeeded()); },
        };
        int file = 0;
        for (const auto& hide : hide_ways) {
            hide();
            for (int i = 0; i < 3; ++i, ++file) {
                const int ended = site.ended;
                (void)desktop.evaluate_in_view("ai-kimi", "location.href = '/file/" + std::to_string(file) + "'; return null;");
                ASSERT_TRUE(eventually([&] { return site.ended == ended + 1; })) << site.ended;
            }
            EXPECT_EQ(desktop.evaluate_in_view("main", "return window.requested.length").value(), 0);
            ASSERT_TRUE(views.set_view_bounds("ai-kimi", {10, 40, 400, 500}).ok());
            ASSERT_TRUE(views.show_view("ai-kimi").ok());
        }

        // Shown, the page's request is put to the user.
        (void)desktop.evaluate_in_view("ai-kimi", "location.href = '/file/99'; return null;");
        ASSERT_EQ(wait_for_value(desktop, "main", "return window.requested.length", 1), 1);
        EXPECT_EQ(desktop.evaluate_in_view("main", "return window.requested[0].fileName").value(), "file-99.bin");
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
