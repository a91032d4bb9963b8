/*
 * Drives the download flow end to end against loopback HTTP servers. A page in an AI view clicks a
 * download link, and the main view's event log captures the 'download-requested' event. The test
 * confirms it with start_pending_download and then follows 'download-item-changed' events until
 * the download reaches a final status. FileSite serves the page and files and records each
 * request's headers under a mutex, so tests can check the cookie, referer and user agent the
 * program sent. DownloadFlow's helpers depend on one another: open_site registers the listeners
 * and opens the view that request_download and wait_for_status read from.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <set>

#include "ai_webviews/ai_views_support.h"
#include "app/generated_context.h"
#include "downloads/download_manager.h"
#include "downloads/download_naming.h"
#include "downloads/download_task.h"
#include "downloads/downloads_test_support.h"
#include "mihomo/manager.h"
#include "mihomo/mihomo_test_support.h"
#include "support/background_work.h"
#include "support/display_fixture.h"
#include "support/test_home.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

// What one request to the file server carried.
struct SeenRequest {
    // Each field holds the header value httplib returned, which is an empty string when the
    // request lacked that header; the redirect test relies on this to check the missing cookie.
    std::string path;
    std::string cookie;
    std::string referer;
    std::string user_agent;
    std::string accept;
};

// A site whose page sets a cookie and offers files: plain, redirected to another port, endless and stalled.
class FileSite {
public:
    // other is a second server on its own port, so the redirect from /redirect.zip to other's
    // /landing crosses origins.
    FileSite() {
        other.server().Get("/landing", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_header("Content-Disposition", "attachment; filename=\"landed.bin\"");
            response.set_content("landed", "application/octet-stream");
        });
        other.start();
        auto& server = site.server();
        server.Get("/", [](const httplib::Request&, httplib::Response& response) {
            // The page sets session=abc so the tests can check which of the program's fetches
            // carry the page's cookie.
            response.set_header("Set-Cookie", "session=abc; Path=/");
            // The script stubs window.__PELLORA_IPC__ so that any event dispatched to the page
            // lands in window.received. save() clicks a temporary anchor with an empty download
            // attribute.
            response.set_content(
                "<!doctype html><title>site</title><script>window.received = [];"
                "window.__PELLORA_IPC__ = { dispatch: (e, p) => window.received.push(e) };"
                "function save(href) { const a = document.createElement('a'); a.href = href; a.download = '';"
                " document.body.appendChild(a); a.click(); a.remove(); }</script><body></body>",
                "text/html");
        });
        server.Get("/files/report.zip", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            // A known size of 300000 bytes lets the tests compare it with receivedBytes and
            // totalBytes.
            response.set_content(std::string(300000, 'z'), "application/zip");
        });
        // These two answer the engine's own first look with the file, and the program's fetch otherwise.
        server.Get("/missing.zip", [this](const httplib::Request& request, httplib::Response& response) {
            // Count 1 is the engine's own first request and gets a file. Every later request,
            // including the program's fetch, gets 404, so the download must end as failed.
            if (record(request) == 1) return response.set_content("once", "application/zip");
            response.status = 404;
            response.set_content("no", "text/plain");
        });
        server.Get("/redirect.zip", [this](const httplib::Request& request, httplib::Response& response) {
            // After the first request, the program's fetch is sent to other, on another port,
            // where the cookie must not follow.
            if (record(request) == 1) return response.set_content("once", "application/zip");
            response.set_redirect(other.url("/landing"));
        });
        server.Get("/endless.bin", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            // The provider writes 4096 bytes every 50 ms until stopping is set or the write fails,
            // so the transfer never ends by itself and can only be cancelled.
            response.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(50ms);
                return !stopping && sink.write(std::string(4096, 'e').data(), 4096);
            });
        });
        server.Get("/stalled.bin", [this](const httplib::Request& request, httplib::Response& response) {
            if (record(request) == 1) return response.set_content("once", "application/octet-stream");
            // wait_for releases mutex while it blocks, so record() in other handlers still runs.
            // The program's fetch gets no answer for up to 30 s unless stopping is set.
            std::unique_lock lock(mutex);
            released.wait_for(lock, 30s, [this] { return stopping.load(); });
            response.set_content("late", "application/octet-stream");
        });
        site.start();
    }
    // Setting stopping and notifying wakes a stalled handler and ends the endless provider's loop
    // before the members are destroyed.
    ~FileSite() {
        stopping = true;
        released.notify_all();
    }

    // Returns a copy taken under the lock, so callers can iterate while handler threads keep
    // appending.
    std::vector<SeenRequest> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }
    // The program's own request for `path` (the engine asks first, before it hands the download over).
    std::optional<SeenRequest> seen(const std::string& path) {
        // Only requests whose User-Agent contains the checked token count as the program's own,
        // which leaves out the engine's first request. The earliest matching request for the path
        // is returned.
        for (auto& request : seen())
            if (request.path == path && request.user_agent.find("Chrome/138.0.0.0") != std::string::npos) return request;
        return std::nullopt;
    }

    // site serves the page and every file path; other serves only /landing.
    LoopbackServer site;
    LoopbackServer other;

private:
    // Answers how many requests for this path arrived so far, this one included.
    int record(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        requests.push_back({request.path, request.get_header_value("Cookie"), request.get_header_value("Referer"),
                            request.get_header_value("User-Agent"), request.get_header_value("Accept")});
        // The count includes the request just appended. For example, the engine's request for
        // /missing.zip returns 1 and the program's fetch returns 2.
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [&](const SeenRequest& seen) { return seen.path == request.path; }));
    }

    std::mutex mutex;
    std::condition_variable released;  // wakes stalled answers when the site goes away
    // Atomic because the chunk provider and the stalled handler's predicate read it from server
    // threads; the provider reads it without taking the mutex.
    std::atomic<bool> stopping = false;
    std::vector<SeenRequest> requests;
};

// Over the bare page, with the stand-in core: the web UI would park the view behind the save dialog these tests
// answer by command, and a view the user cannot see asks for no more downloads.
class DownloadFlow : public DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        use_bare_page();
        use_standin_core();
        // Pointing XDG_DOWNLOAD_DIR at $HOME/Downloads makes the program save into the same folder
        // the fixture's `downloads` member names.
        write_file(home.root() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    }

    // Opens the main view's event log and the AI view of the site.
    void open_site(Desktop& desktop) {
        // The listeners are registered before the AI view exists, so no event from its first
        // download is missed.
        wait_for_main_view(desktop);
        (void)desktop.evaluate_in_view("main", R"(
            window.requested = []; window.changes = [];
            await window.__PELLORA_IPC__.listen('download-requested', (e) => window.requested.push(e.payload));
            await window.__PELLORA_IPC__.listen('download-item-changed', (e) => window.changes.push(e.payload));)");
        // The view gets the label ai-kimi, which every helper below evaluates in, and loads the
        // site's root page with its cookie.
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-kimi", files.site.url("/"), 0, 40, 400, 300)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return document.title", "site"), "site");
    }

    // Lets the page start a download and answers the request the web UI received.
    nlohmann::json request_download(Desktop& desktop, const std::string& path) {
        // Counting first makes the wait look for a new request. For example, on a third call it
        // waits for the length to go from 2 to 3 rather than returning an older entry.
        auto before = desktop.evaluate_in_view("main", "return window.requested.length").value().get<int>();
        // Dumping the path as JSON turns it into a quoted JavaScript string literal.
        EXPECT_TRUE(desktop.evaluate_in_view("ai-kimi", "save(" + nlohmann::json(path).dump() + ")").ok());
        EXPECT_EQ(wait_for_value(desktop, "main", "return window.requested.length", before + 1), before + 1);
        return desktop.evaluate_in_view("main", "return window.requested[window.requested.length - 1]").value();
    }

    // The last announced state of the record, once it is `status` (or the last one seen).
    nlohmann::json wait_for_status(Desktop& desktop, const std::string& id, const std::string& status) {
        // The script returns null until the id has any change, then returns the status of its
        // latest change.
        const std::string script = "const mine = window.changes.filter((c) => c.id === " + nlohmann::json(id).dump() +
                                   "); return mine.length ? mine[mine.length - 1].status : null;";
        // The result is ignored because the caller checks the returned record's status itself.
        wait_for_value(desktop, "main", script, status);
        return desktop
            .evaluate_in_view("main", "const mine = window.changes.filter((c) => c.id === " + nlohmann::json(id).dump() +
                                          "); return mine[mine.length - 1];")
            .value();
    }

    // Returns every status announced for the id, oldest first.
    nlohmann::json statuses_of(Desktop& desktop, const std::string& id) {
        return desktop
            .evaluate_in_view("main", "return window.changes.filter((c) => c.id === " + nlohmann::json(id).dump() +
                                          ").map((c) => c.status);")
            .value();
    }

    // Built with the fixture, so both servers are listening before SetUp runs.
    FileSite files;
    fs::path downloads = home.root() / "Downloads";
};

TEST_F(DownloadFlow, AConfirmedDownloadGoesThroughTheCoreWithThePageCookieAndIsKept) {
    nlohmann::json completed;
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        open_site(desktop);

        // Without a running core, Kimi, which loads direct, downloads direct.
        auto first = request_download(desktop, "/files/report.zip");
        // This first confirmation happens before any core is started.
        auto queued = invoke(desktop, "start_pending_download", {{"id", first["id"]}, {"fileName", "report.zip"}});
        ASSERT_TRUE(queued["ok"]) << queued;
        EXPECT_EQ(queued["value"]["status"], "queued");
        // The id to follow is the one start_pending_download returns, not the request's id.
        auto unproxied = wait_for_status(desktop, queued["value"]["id"], "completed");
        EXPECT_EQ(unproxied["receivedBytes"], 300000);
        EXPECT_TRUE(files.seen("/files/report.zip"));
        // The pending request was used up by the first start, so a second start with the same id
        // fails.
        EXPECT_EQ(invoke(desktop, "start_pending_download", {{"id", first["id"]}, {"fileName", "x"}}),
                  failed("下载请求已处理或不存在"));

        auto mihomo = app.state().find<MihomoManager>();
        const MihomoLaunchPlan plan = standin_plan();
        // From here on, fetches can go through the core's proxy.
        ASSERT_TRUE(mihomo->start_with_route(plan).proxy_available);

        auto request = request_download(desktop, "/files/report.zip");
        EXPECT_EQ(request["fileName"], "report.zip");
        EXPECT_EQ(request["directory"], downloads.string());
        auto started = invoke(desktop, "start_pending_download", {{"id", request["id"]}, {"fileName", "report.zip"}});
        ASSERT_TRUE(started["ok"]) << started;
        const std::string id = started["value"]["id"];
        // The first download holds report.zip, so the name is numbered.
        EXPECT_EQ(started["value"]["fileName"], "report (1).zip");
        completed = wait_for_status(desktop, id, "completed");
        EXPECT_EQ(completed["receivedBytes"], 300000);
        EXPECT_EQ(completed["totalBytes"], 300000);
        // The order of these statuses shows the record was queued before bytes began to flow.
        auto statuses = statuses_of(desktop, id);
        EXPECT_EQ(statuses.front(), "queued");
        EXPECT_EQ(statuses[1], "downloading");
        EXPECT_EQ(statuses.back(), "completed");

        auto seen = files.seen("/files/report.zip");
        ASSERT_TRUE(seen);
        // The cookie is the one the page set, and the referer is the page that asked for the
        // download.
        EXPECT_EQ(seen->cookie, "session=abc");
        EXPECT_EQ(seen->referer, files.site.url("/"));
        EXPECT_EQ(seen->accept, "*/*");
        EXPECT_EQ(seen->user_agent, std::string(DOWNLOAD_USER_AGENT));
        // The core's controller takes the plan's secret as a bearer token. Its log must list the
        // site's host:port among proxied targets, which shows a fetch went through the core.
        httplib::Client controller("127.0.0.1", plan.controller_port);
        controller.set_bearer_token_auth(plan.secret);
        auto log = nlohmann::json::parse(controller.Get("/standin/log")->body);
        EXPECT_NE(log["proxiedTargets"].dump().find("127.0.0.1:" + std::to_string(files.site.port())), std::string::npos)
            << log;

        // Neither event reached the page.
        EXPECT_EQ(desktop.evaluate_in_view("ai-kimi", "return window.received").value(), nlohmann::json::array());
        // Index 0 of the item list holds the proxied download, the newer of the two.
        EXPECT_EQ(invoke(desktop, "get_download_items")["value"][0]["id"], id);

        // A source view that is gone consumes the request.
        auto orphan = request_download(desktop, "/files/report.zip");
        ASSERT_EQ(invoke(desktop, "close_ai_webview", {{"label", "ai-kimi"}}), succeeded());
        // Starting after the source view closed fails and also removes the request, so the retry
        // below reports it as unknown.
        EXPECT_EQ(invoke(desktop, "start_pending_download", {{"id", orphan["id"]}, {"fileName", "a"}}),
                  failed("发起下载的 AI 页面已关闭"));
        EXPECT_EQ(invoke(desktop, "start_pending_download", {{"id", orphan["id"]}, {"fileName", "a"}}),
                  failed("下载请求已处理或不存在"));
        EXPECT_TRUE(mihomo->stop_process().ok());
    });
    EXPECT_EQ(code, 0);

    // The finished file has its full contents, and its part file is gone.
    EXPECT_EQ(read_file(downloads / "report (1).zip"), std::string(300000, 'z'));
    EXPECT_FALSE(fs::exists(part_file_path(downloads / "report (1).zip")));
    // After a restart the history still holds the download.
    RecordingApp later;
    BackgroundWork work;
    // A fresh manager over the same home reads the saved history. It must list both downloads,
    // newest first, with the first one equal to the last state announced over IPC.
    auto restarted = create_download_manager(later, work.workers, work.transfers);
    auto items = restarted->items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(nlohmann::json(download_item_json(items[0])), completed);
    EXPECT_EQ(items[1].status, DownloadStatus::Completed);
    EXPECT_EQ(read_file(downloads / "report.zip"), std::string(300000, 'z'));
}

TEST_F(DownloadFlow, RedirectsLoseCookiesAndCancelStopsRunningAndStalledTransfers) {
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        open_site(desktop);
        auto mihomo = app.state().find<MihomoManager>();
        ASSERT_TRUE(mihomo->start_with_route(standin_plan()).proxy_available);
        // Returns an empty id when the start fails, so later waits on it fail as expectations
        // instead of throwing on a missing field.
        auto start = [&](const std::string& path, const std::string& name) -> std::string {
            auto request = request_download(desktop, path);
            auto started = invoke(desktop, "start_pending_download", {{"id", request["id"]}, {"fileName", name}});
            EXPECT_TRUE(started["ok"]) << started;
            return started["ok"] == true ? started["value"]["id"].get<std::string>() : "";
        };

        // Another port is another origin: the cookie stays behind.
        auto redirected = wait_for_status(desktop, start("/redirect.zip", "moved.zip"), "completed");
        ASSERT_TRUE(files.seen("/redirect.zip") && files.seen("/landing"));
        EXPECT_EQ(files.seen("/redirect.zip")->cookie, "session=abc");
        // /landing is on other's port, a different origin, so it received no cookie.
        EXPECT_EQ(files.seen("/landing")->cookie, "");
        EXPECT_EQ(read_file(redirected["path"].get<std::string>()), "landed");

        auto missing = wait_for_status(desktop, start("/missing.zip", "missing.zip"), "failed");
        EXPECT_EQ(missing["error"], "下载服务器返回 HTTP 404（找不到请求的内容），请回到网页重新下载");
        // A failed download leaves no file at its final path.
        EXPECT_FALSE(fs::exists(missing["path"].get<std::string>()));

        // Cancel while bytes flow.
        const std::string endless = start("/endless.bin", "endless.bin");
        wait_for_status(desktop, endless, "downloading");
        // Removing a record is refused while its transfer runs; it must be cancelled first.
        EXPECT_EQ(invoke(desktop, "remove_download_item", {{"id", endless}}), failed("请先取消正在进行的下载"));
        EXPECT_EQ(invoke(desktop, "cancel_download", {{"id", endless}}), succeeded());
        auto cancelled = wait_for_status(desktop, endless, "cancelled");
        EXPECT_EQ(cancelled["status"], "cancelled");
        // Cancelling deletes both the final file and the part file.
        EXPECT_FALSE(fs::exists(cancelled["path"].get<std::string>()));
        EXPECT_FALSE(fs::exists(part_file_path(cancelled["path"].get<std::string>())));
        // A second cancel on a finished record fails.
        EXPECT_EQ(invoke(desktop, "cancel_download", {{"id", endless}}), failed("下载任务已结束或不存在"));

        // Cancel while the server has not answered at all.
        const std::string stalled = start("/stalled.bin", "stalled.bin");
        // Waiting until the program's request reaches the server makes the cancel hit a transfer
        // blocked on the response rather than one not yet sent.
        ASSERT_TRUE(eventually([&] { return files.seen("/stalled.bin").has_value(); }));
        auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(invoke(desktop, "cancel_download", {{"id", stalled}}), succeeded());
        auto stopped = wait_for_status(desktop, stalled, "cancelled");
        EXPECT_EQ(stopped["status"], "cancelled");
        // Under 5 s, far below the handler's 30 s wait, shows that cancel aborted the open
        // request.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
        // Nothing arrived before the cancel.
        EXPECT_EQ(stopped["receivedBytes"], 0);

        // Clearing keeps nothing here: every record has finished.
        EXPECT_EQ(invoke(desktop, "clear_finished_downloads"), succeeded(nlohmann::json::array()));
        EXPECT_EQ(read_file(home.config_folder() / "download-history.json"), "[]");
        // Clearing records does not delete files that finished downloading.
        EXPECT_TRUE(fs::exists(redirected["path"].get<std::string>()));
        EXPECT_EQ(invoke(desktop, "open_download_file", {{"id", endless}}), failed("下载记录不存在"));
        // Dismissing an unknown pending id still succeeds.
        EXPECT_EQ(invoke(desktop, "dismiss_pending_download", {{"id", "nope"}}), succeeded());
        EXPECT_TRUE(mihomo->stop_process().ok());
    });
    EXPECT_EQ(code, 0);
    // No partial file is left behind by any of them.
    for (const auto& entry : fs::directory_iterator(downloads))
        EXPECT_EQ(entry.path().string().find(PART_FILE_SUFFIX), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace pellora
