/*
 * Runs downloads end to end against a loopback HTTP server and checks the events, files and
 * history records they leave. The DownloadTaskTest members wire a DownloadManager to a recording
 * app with a view, a worker pool and transfer registry, and a MihomoManager behind a
 * DownloadProxySource. Each run queues a pending download, starts it with start_pending_download,
 * and then polls DOWNLOAD_ITEM_CHANGED_EVENT payloads or manager->items() until the record
 * settles. Server routes give empty, unsized, delayed, endless and stalled answers, held back by
 * two mutex-guarded flags that TearDown sets so no handler stays blocked. The cookie and header
 * helpers and the save-failure text are checked separately, without a server.
 */
#include "downloads/download_task.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core_proxy_source.h"
#include "downloads/download_manager.h"
#include "downloads/download_naming.h"
#include "downloads_test_support.h"
#include "mihomo/manager.h"
#include "mihomo/mihomo_test_support.h"
#include "platform/transfer_registry.h"
#include "platform/worker_pool.h"
#include "support/background_work.h"
#include "support/loopback_server.h"
#include "support/test_home.h"
#include "support/waiting.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

// cookie_header_value joins pairs as "name=value" with "; " in the given order; a pair whose name
// or value holds CR, LF or NUL is dropped while the rest stay.
TEST(DownloadTaskHeaders, CookiesKeepTheirOrderAndUnsafeOnesAreLeftOut) {
    EXPECT_EQ(cookie_header_value({}), "");
    EXPECT_EQ(cookie_header_value({{"a", "1"}, {"b", "2"}}), "a=1; b=2");
    EXPECT_EQ(cookie_header_value({{"a", "1\r\nX-Evil: 1"}, {"b\n", "2"}, {std::string("c\0", 2), "3"}, {"d", "4"}}),
              "d=4");
    EXPECT_TRUE(is_safe_header_text("https://h/p?q=1"));
    EXPECT_FALSE(is_safe_header_text("https://h/\r\nX: 1"));
}

// A loopback file server, the stand-in core as the proxy, and a manager whose source view always exists.
class DownloadTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Get("/empty", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("", "application/octet-stream");
        });
        // No Content-Length is sent. offset counts the bytes already sent, so three 4096-byte
        // pieces go out 100 ms apart and the stream ends at 12288 bytes.
        server.Get("/unsized", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream",
                                                  [](size_t offset, httplib::DataSink& sink) {
                                                      if (offset >= std::size_t{3} * 4096) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      std::this_thread::sleep_for(100ms);
                                                      return sink.write(std::string(4096, 'u').data(), 4096);
                                                  });
        });
        // Stores the Cookie and Referer headers of each /small request, so the checks see the last
        // one.
        server.Get("/small", [this](const httplib::Request& request, httplib::Response& response) {
            cookie = request.get_header_value("Cookie");
            referer = request.get_header_value("Referer");
            response.set_content("small", "text/plain");
        });
        server.Get("/delayed", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(gate_mutex);
            // The answer waits for open_gate, up to 30 s, so a file can be placed at the target
            // while the download is held.
            if (!gate_changed.wait_for(lock, 30s, [this] { return gate_open; }))
                ADD_FAILURE() << "the delayed answer was never released";
            response.set_content("delayed", "text/plain");
        });
        // Pieces without end, until the test ends.
        server.Get("/endless", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(ending_mutex);
                // Between 4096-byte pieces this waits up to 20 ms for ended; returning false then
                // aborts the response, so TearDown can stop the server.
                if (ending.wait_for(lock, 20ms, [this] { return ended; })) return false;
                return sink.write(std::string(4096, 'e').data(), 4096);
            });
        });
        // A first piece, then silence until the test ends.
        server.Get("/trickle", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream",
                                                  [this](size_t offset, httplib::DataSink& sink) {
                                                      // The first call writes 5 bytes so that a partial
                                                      // file appears; later calls block until ended and
                                                      // then abort.
                                                      if (offset == 0) return sink.write("first", 5);
                                                      std::unique_lock lock(ending_mutex);
                                                      ending.wait_for(lock, 30s, [this] { return ended; });
                                                      return false;
                                                  });
        });
        // The server must be listening before any url() is handed to a download.
        files.start();
        AppConfig config;
        // One node named "HK 01" lets prepare_route build a plan; only the runs that start the
        // core use it.
        config.nodes = {testing::node_from_yaml("{name: HK 01, type: ss, server: hk.example.net, port: 1}")};
        plan = prepare_route(config, "HK 01", std::nullopt).value();
    }
    void TearDown() override {
        {
            std::lock_guard lock(ending_mutex);
            ended = true;
        }
        ending.notify_all();
        (void)mihomo->stop_process();
        // Opening the gate releases a /delayed handler that is still waiting, so files.stop() does
        // not wait up to 30 s.
        open_gate();
        files.stop();
    }

    std::string url(const std::string& path) const { return files.url(path); }

    // Lets the server answer /delayed.
    void open_gate() {
        {
            std::lock_guard lock(gate_mutex);
            gate_open = true;
        }
        gate_changed.notify_all();
    }

    // Runs one confirmed download to its end and answers every announcement of its record.
    std::vector<nlohmann::json> download(const std::string& path, const std::string& name,
                                         const std::string& label = "ai-kimi") {
        // The same name is given to the queue and to the start, as a confirmed download would do.
        auto pending = manager->queue_pending_download(label, url(path), name);
        EXPECT_TRUE(pending.ok());
        auto item = start_pending_download(app, manager, core, pending->id, name);
        EXPECT_TRUE(item.ok());
        std::vector<nlohmann::json> mine;
        (void)testing::eventually([&] {
            mine.clear();
            for (auto& payload : app.payloads(DOWNLOAD_ITEM_CHANGED_EVENT))
                if (payload["id"] == item->id) mine.push_back(payload);
            return !mine.empty() && mine.back()["completedAt"].is_number();
        });
        return mine;
    }

    // Members are built in declaration order, so home, app and work exist before the manager that
    // takes references to them.
    testing::TemporaryHome home;
    testing::RecordingAppWithView app;
    BackgroundWork work;
    std::shared_ptr<DownloadManager> manager = std::make_shared<DownloadManager>(
        app, work.workers, work.transfers, home.config_folder() / "download-history.json", home.root() / "Downloads");
    std::shared_ptr<MihomoManager> mihomo = create_mihomo_manager(work.transfers, PELLORA_STANDIN_MIHOMO);
    std::shared_ptr<const DownloadProxySource> core = std::make_shared<testing::CoreProxySource>(mihomo);
    MihomoLaunchPlan plan;
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    // Guarded by gate_mutex and read by the /delayed handler.
    bool gate_open = false;
    testing::LoopbackServer files;
    httplib::Server& server = files.server();
    std::string cookie, referer;
    std::mutex ending_mutex;
    std::condition_variable ending;
    // Guarded by ending_mutex and read by the /endless and /trickle handlers.
    bool ended = false;
};

// A site that loads direct downloads direct while no core runs; one that loads through the proxy asks nothing.
TEST_F(DownloadTaskTest, WithoutTheCoreOnlyADirectSiteDownloads) {
    // No core is started, and this label downloads direct, so it completes.
    auto direct = download("/small", "small.txt", "ai-kimi");
    EXPECT_EQ(direct.back()["status"], "completed") << direct.back().dump();
    // This label needs the proxy, so it fails before any request: only queued and failed are
    // announced, and no partial file is made.
    auto changes = download("/small", "small.txt", "ai-chatgpt");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front()["status"], "queued");
    EXPECT_EQ(changes.back()["status"], "failed");
    EXPECT_EQ(changes.back()["error"], "代理尚未启动，请先更新代理节点");
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(part_file_path(changes.back()["path"].get<std::string>())));
}

TEST_F(DownloadTaskTest, EmptyUnsizedAndReplacedFilesComplete) {
    // The proxy-backed core is started so that every label can download in this run.
    ASSERT_TRUE(mihomo->start_with_route(plan).proxy_available);
    // The cookies the view reports are attached to each request made while they are set.
    app.views.cookies = {{"a", "1"}, {"b", "2"}};

    // The page's cookies and address travel with the request.
    auto small = download("/small", "small.txt");
    EXPECT_EQ(small.back()["status"], "completed");
    EXPECT_EQ(cookie, "a=1; b=2");
    // The Referer is the address of the page the view shows.
    EXPECT_EQ(referer, "http://127.0.0.1/page");

    // An empty body: a file of 0 bytes, and no progress report between start and end.
    auto empty = download("/empty", "empty.bin");
    // An empty body gives exactly three announcements: queued, downloading and completed.
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_EQ(empty[1]["status"], "downloading");
    EXPECT_EQ(empty[2]["status"], "completed");
    EXPECT_EQ(empty[2]["receivedBytes"], 0);
    EXPECT_EQ(std::filesystem::file_size(empty[2]["path"].get<std::string>()), 0u);

    // Without a length the totals stay null until the end says how much came.
    app.views.cookies.clear();
    auto unsized = download("/unsized", "unsized.bin");
    ASSERT_GE(unsized.size(), 4u);
    // Every announcement between the first and the last keeps totalBytes null; the last sets both
    // counts to the 12288 bytes sent.
    for (std::size_t i = 1; i + 1 < unsized.size(); ++i) EXPECT_TRUE(unsized[i]["totalBytes"].is_null()) << unsized[i];
    EXPECT_EQ(unsized.back()["receivedBytes"], 3 * 4096);
    EXPECT_EQ(unsized.back()["totalBytes"], 3 * 4096);
    // Only the /small route stores headers, so this value still comes from the first download.
    EXPECT_EQ(cookie, "a=1; b=2");  // the last request with cookies was the first one

    // A file another program made at the target meanwhile stays; the download takes the next free name.
    auto pending = manager->queue_pending_download("ai-kimi", url("/delayed"), "late.txt");
    auto item = start_pending_download(app, manager, core, pending->id, "late.txt");
    ASSERT_TRUE(item.ok());
    // The target is taken while the server still holds the answer; the finished download must not
    // overwrite it.
    testing::write_file(item->path, "someone else's bytes");
    open_gate();
    (void)testing::eventually([&] { return manager->items().front().status == DownloadStatus::Completed; }, 30s);
    EXPECT_EQ(testing::read_file(item->path), "someone else's bytes");
    const DownloadItem landed = manager->items().front();
    EXPECT_EQ(landed.status, DownloadStatus::Completed);
    EXPECT_EQ(landed.file_name, "late (1).txt");
    EXPECT_EQ(landed.path, (home.root() / "Downloads" / "late (1).txt").string());
    EXPECT_EQ(testing::read_file(landed.path), "delayed");
    // The history file on disk holds the same record as the manager.
    EXPECT_EQ(parse_history_text(testing::read_file(manager->history_path())).front(), landed);
}

// A Downloads folder removed while a file comes stops the download as soon as that shows, not after the whole
// file: the server here sends without end. The text names the file and the folder.
TEST_F(DownloadTaskTest, AFolderRemovedDuringTheTransferStopsIt) {
    auto pending = manager->queue_pending_download("ai-kimi", url("/endless"), "report.pdf");
    ASSERT_TRUE(pending.ok());
    auto item = start_pending_download(app, manager, core, pending->id, "report.pdf");
    ASSERT_TRUE(item.ok());
    // Waiting for the partial file proves writing has begun before the folder is removed.
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(part_file_path(item->path)); }));
    std::filesystem::remove_all(home.root() / "Downloads");
    // The server never ends the body, so only noticing the missing folder can end this download.
    ASSERT_TRUE(testing::eventually([&] { return manager->items().front().status == DownloadStatus::Failed; }, 30s));
    const std::string folder = (home.root() / "Downloads").string();
    EXPECT_EQ(manager->items().front().error,
              "无法保存 report.pdf：下载文件夹 " + folder + " 不存在。请重新创建这个文件夹后再下载。");
}

TEST(DownloadSaveFailureText, NamesTheFileAndTheFolderAndTheStep) {
    const std::filesystem::path target = "/home/u/下载/报告.pdf";
    // Each errno must bring its own cause into the text; EIO expects only the colon of the general
    // form.
    for (const auto& [code, cause] : std::vector<std::pair<int, std::string>>{{ENOENT, "不存在"},
                                                                              {EACCES, "没有权限"},
                                                                              {EROFS, "只读"},
                                                                              {ENOSPC, "空间不足"},
                                                                              {ESTALE, "被删除"},
                                                                              {EIO, "："}}) {
        const std::string text = download_save_failure_text(code, target);
        // The text starts with a fixed prefix and the file name, and it contains the parent
        // folder.
        EXPECT_TRUE(text.starts_with("无法保存 报告.pdf")) << text;
        EXPECT_NE(text.find("/home/u/下载"), std::string::npos) << text;
        EXPECT_NE(text.find(cause), std::string::npos) << text;
    }
}

// Quitting stops a transfer that waits on a silent server at once; the record says what the next start would
// say of it, and no partial file stays.
TEST_F(DownloadTaskTest, StoppingAllTransfersMarksARunningDownloadInterrupted) {
    ASSERT_TRUE(mihomo->start_with_route(plan).proxy_available);
    auto pending = manager->queue_pending_download("ai-kimi", url("/trickle"), "stalled.bin");
    auto item = start_pending_download(app, manager, core, pending->id, "stalled.bin");
    ASSERT_TRUE(item.ok());
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(part_file_path(item->path)); }))
        << "the transfer has begun writing";

    // stop_all ends the transfers, and shut_down waits for the pool, so after it the record no
    // longer changes.
    work.transfers.stop_all();
    work.workers.shut_down();  // the pool owns the transfer and waits for it
    const DownloadItem record = manager->items().front();
    EXPECT_EQ(record.status, DownloadStatus::Failed);
    // The error is the text a record left downloading at exit gets on the next start.
    EXPECT_EQ(record.error, "软件上次退出时下载中断");
    // Neither the partial file nor the target remains after the stop.
    EXPECT_FALSE(std::filesystem::exists(part_file_path(item->path)));
    EXPECT_FALSE(std::filesystem::exists(item->path));
    EXPECT_EQ(parse_history_text(testing::read_file(manager->history_path())).front(), record);
}

}  // namespace
}  // namespace pellora
