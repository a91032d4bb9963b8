#include "downloads/download_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <thread>

#include "downloads/download_naming.h"
#include "downloads/page_capture.h"
#include "downloads_test_support.h"
#include "support/background_work.h"
#include "support/odd_disks.h"
#include "support/test_home.h"
#include "support/waiting.h"

namespace pellora {
namespace {

using testing::read_file;
using testing::write_file;

class DownloadManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<DownloadManager> make_manager() {
        return std::make_unique<DownloadManager>(app, work.workers, work.transfers, history(), downloads());
    }
    std::filesystem::path history() const { return home.config_folder() / "download-history.json"; }
    std::filesystem::path downloads() const { return home.root() / "Downloads"; }

    testing::TemporaryHome home;
    testing::RecordingApp app;
    BackgroundWork work;
};

DownloadItem finished_item(int n) {
    DownloadItem item;
    item.id = "100-" + std::to_string(n);
    item.file_name = "f" + std::to_string(n);
    item.path = "/nowhere/f" + std::to_string(n);
    item.source_label = "ai-kimi";
    item.status = DownloadStatus::Completed;
    item.created_at = 100;
    item.completed_at = 200;
    return item;
}

TEST_F(DownloadManagerTest, NoHistoryMeansAnEmptyListAndNoFile) {
    auto manager = make_manager();
    EXPECT_TRUE(manager->items().empty());
    EXPECT_FALSE(std::filesystem::exists(history()));
    EXPECT_TRUE(app.events().empty());
}

TEST_F(DownloadManagerTest, KeepsTheNewest120Of200AndRewritesOnlyOnTheNextSave) {
    std::vector<DownloadItem> items;
    items.reserve(200);
    for (int i = 0; i < 200; ++i) items.push_back(finished_item(i));
    write_file(history(), history_file_text(items));
    auto manager = make_manager();
    auto kept = manager->items();
    ASSERT_EQ(kept.size(), 120u);
    EXPECT_EQ(kept.front().id, "100-0");
    EXPECT_EQ(kept.back().id, "100-119");
    EXPECT_EQ(parse_history_text(read_file(history())).size(), 200u);

    ASSERT_TRUE(manager->save_download_history());
    auto saved = parse_history_text(read_file(history()));
    ASSERT_EQ(saved.size(), 120u);
    EXPECT_EQ(saved.front().id, "100-0");

    // The 121st record pushes the oldest out.
    auto registered = manager->register_download("ai-kimi", "new.txt");
    ASSERT_TRUE(registered.ok());
    kept = manager->items();
    ASSERT_EQ(kept.size(), 120u);
    EXPECT_EQ(kept.front().id, registered->item.id);
    EXPECT_EQ(kept.back().id, "100-118");
}

TEST_F(DownloadManagerTest, InterruptedDownloadsFailAtStartAndLoseTheirPartialFiles) {
    auto interrupted = finished_item(1);
    interrupted.status = DownloadStatus::Downloading;
    interrupted.path = (downloads() / "big.iso").string();
    auto queued = finished_item(2);
    queued.status = DownloadStatus::Queued;
    write_file(history(), history_file_text({interrupted, queued, finished_item(3)}));
    write_file(part_file_path(interrupted.path), "half");

    auto manager = make_manager();
    auto items = manager->items();
    for (int i : {0, 1}) {
        EXPECT_EQ(items[i].status, DownloadStatus::Failed);
        EXPECT_EQ(items[i].error, "软件上次退出时下载中断");
        EXPECT_GE(items[i].completed_at.value_or(0), now_ms() - 60000);
    }
    EXPECT_EQ(items[2], finished_item(3));
    EXPECT_FALSE(std::filesystem::exists(part_file_path(interrupted.path)));
    // Saved at once, off the calling thread.
    (void)testing::eventually([&] { return parse_history_text(read_file(history())) == items; });
    EXPECT_EQ(parse_history_text(read_file(history())), items);
    struct stat info {};
    ASSERT_EQ(::stat(history().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

// A download that failed or was cancelled wrote nothing at its target, so trying again gets the same name; a
// finished one keeps its name.
TEST_F(DownloadManagerTest, OnlyADownloadThatLeftAFileKeepsItsName) {
    auto manager = make_manager();
    auto failed = manager->register_download("ai-deepseek", "gone.pdf");
    ASSERT_TRUE(failed.ok());
    manager->finish_download(failed->item.id,
                             DownloadFailed{"下载服务器返回 HTTP 404（找不到请求的内容），请回到网页重新下载"});
    auto retry = manager->register_download("ai-deepseek", "gone.pdf");
    ASSERT_TRUE(retry.ok());
    EXPECT_EQ(retry->item.path, (downloads() / "gone.pdf").string());
    manager->finish_download(retry->item.id, DownloadCancelled{});
    auto again = manager->register_download("ai-deepseek", "gone.pdf");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->item.path, (downloads() / "gone.pdf").string());
    manager->finish_download(again->item.id, DownloadCompleted{});
    EXPECT_EQ(manager->register_download("ai-deepseek", "gone.pdf")->item.path,
              (downloads() / "gone (1).pdf").string());
}

// A history that cannot be read whole keeps the records that can, is moved aside with a notice naming both
// places, and is never read when it is no regular file or far beyond what 120 records take.
TEST_F(DownloadManagerTest, AHistoryThatCannotBeReadWholeIsSetAsideWithANotice) {
    const std::string one = history_file_text({finished_item(1)});
    const std::filesystem::path fifo = home.root() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::size_t kept;
        const char* told;
    };
    const Case cases[] = {
        {"one_bad_record", [&] { write_file(history(), "[" + one.substr(1, one.size() - 2) + ",{\"id\":1}]"); }, 1,
         "其余 1 条记录已保留"},
        {"not_json", [&] { write_file(history(), "[{\"id\":"); }, 0, "已损坏"},
        {"link_to_a_fifo", [&] { std::filesystem::create_symlink(fifo, history()); }, 0, "不是普通文件"},
        {"hundred_megabytes",
         [&] {
             write_file(history(), one);
             std::filesystem::resize_file(history(), std::uint64_t{100} * 1024 * 1024);
         },
         0, "超过 8 MiB 的上限"},
    };
    const std::filesystem::path backup = history().string() + ".bad";
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::create_directories(history().parent_path());
        test.plant();
        auto manager = make_manager();
        EXPECT_EQ(manager->items().size(), test.kept);
        ASSERT_TRUE(manager->load_notice().has_value());
        EXPECT_NE(manager->load_notice()->find(test.told), std::string::npos) << *manager->load_notice();
        EXPECT_NE(manager->load_notice()->find(backup.string()), std::string::npos) << *manager->load_notice();
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(backup)));
        // What was kept is saved in its place, and a restart reads it without a notice.
        ASSERT_TRUE(testing::eventually([&] { return std::filesystem::is_regular_file(history()); }));
        manager.reset();
        auto restarted = make_manager();
        EXPECT_EQ(restarted->items().size(), test.kept);
        EXPECT_FALSE(restarted->load_notice().has_value());
        std::filesystem::remove(backup);
        std::filesystem::remove(history());
    }
}

// On a full or read-only disk, removing and clearing answer the failure (naming the file and what to do) and
// leave the list as the disk holds it; a restart shows the same records.
TEST_F(DownloadManagerTest, RemovalsThatCannotBeSavedAreRefusedAndUndone) {
    struct Case {
        const char* name;
        std::function<testing::MountedFolder()> disk;
        const char* told;
    };
    const Case cases[] = {
        {"full",
         [&] {
             auto disk = testing::MountedFolder::tmpfs(home.config_folder(), std::size_t{64} * 1024);
             if (disk.mounted()) {
                 write_file(history(), history_file_text({finished_item(1), finished_item(2)}));
                 disk.fill();
             }
             return disk;
         },
         "磁盘空间不足"},
        {"read_only",
         [&] {
             write_file(history(), history_file_text({finished_item(1), finished_item(2)}));
             return testing::MountedFolder::read_only(home.config_folder());
         },
         "只读"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto disk = test.disk();
        if (!disk.mounted()) GTEST_SKIP() << "no right to mount here";
        auto manager = make_manager();
        ASSERT_EQ(manager->items().size(), 2u);
        auto removed = manager->remove_download_record(finished_item(2).id);
        ASSERT_FALSE(removed.ok());
        EXPECT_NE(removed.error().find(test.told), std::string::npos) << removed.error();
        EXPECT_NE(removed.error().find(history().string()), std::string::npos) << removed.error();
        EXPECT_EQ(manager->items(), (std::vector<DownloadItem>{finished_item(1), finished_item(2)}));
        auto cleared = manager->clear_finished_records();
        ASSERT_FALSE(cleared.ok());
        EXPECT_EQ(manager->items().size(), 2u);
        manager.reset();
        EXPECT_EQ(make_manager()->items().size(), 2u);
    }
}

// A save no reply carries (a download that finished) tells the page once while the disk stays full.
TEST_F(DownloadManagerTest, AFinishedDownloadThatCannotBeSavedIsToldOnce) {
    auto disk = testing::MountedFolder::tmpfs(home.config_folder(), std::size_t{64} * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount here";
    auto manager = make_manager();
    auto first = manager->register_download("ai-qwen", "a.pdf");
    auto second = manager->register_download("ai-qwen", "b.pdf");
    ASSERT_TRUE(first.ok() && second.ok());
    disk.fill();
    manager->finish_download(first->item.id, DownloadCompleted{1, {}});
    manager->finish_download(second->item.id, DownloadCompleted{1, {}});
    auto notices = app.payloads(std::string(user_notice_event));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0]["message"].get<std::string>().find(history().string()), std::string::npos);
}

TEST_F(DownloadManagerTest, TransferLifecycleSavesAndAnnounces) {
    auto manager = make_manager();
    auto first = manager->register_download("ai-qwen", "  report?.pdf. .");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->item.path, (downloads() / "report_.pdf").string());
    EXPECT_EQ(first->item.status, DownloadStatus::Queued);
    // Same name while the first is registered: numbered, even though no file exists yet.
    auto second = manager->register_download("ai-qwen", "report_.pdf");
    EXPECT_EQ(second->item.path, (downloads() / "report_ (1).pdf").string());

    manager->mark_download_started(first->item.id, 10);
    manager->update_download_progress(first->item.id, 4, 10);
    EXPECT_EQ(parse_history_text(read_file(history()))[1].status, DownloadStatus::Queued);  // progress is not saved

    EXPECT_EQ(manager->remove_download_record(first->item.id).error(), "请先取消正在进行的下载");
    EXPECT_TRUE(manager->signal_download_cancel(first->item.id).ok());
    EXPECT_TRUE(first->cancel_flag->load());
    manager->finish_download(first->item.id, DownloadCancelled{});
    EXPECT_EQ(manager->signal_download_cancel(first->item.id).error(), "下载任务已结束或不存在");
    manager->finish_download(second->item.id, DownloadCompleted{7, {}});

    auto items = manager->items();
    EXPECT_EQ(items[0].status, DownloadStatus::Completed);
    EXPECT_EQ(items[0].received_bytes, 7u);
    EXPECT_EQ(items[0].total_bytes, 7u);
    EXPECT_EQ(items[1].status, DownloadStatus::Cancelled);
    EXPECT_EQ(items[1].received_bytes, 4u);
    EXPECT_EQ(parse_history_text(read_file(history())), items);

    std::vector<std::string> statuses;
    for (auto& payload : app.payloads(DOWNLOAD_ITEM_CHANGED_EVENT)) statuses.push_back(payload["status"]);
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"queued", "queued", "downloading", "downloading", "cancelled", "completed"}));

    // Finishing an unknown id changes nothing and saves nothing.
    auto before = std::filesystem::last_write_time(history());
    manager->finish_download("nope", DownloadFailed{"x"});
    EXPECT_EQ(std::filesystem::last_write_time(history()), before);
    EXPECT_EQ(app.payloads(DOWNLOAD_ITEM_CHANGED_EVENT).size(), 6u);

    // Removal of a finished record keeps its file; unknown ids answer the list, saved again.
    write_file(second->item.path, "payload");
    auto after_removal = manager->remove_download_record(second->item.id);
    ASSERT_TRUE(after_removal.ok());
    EXPECT_EQ(after_removal->size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(second->item.path));
    std::filesystem::remove(history());
    EXPECT_EQ(manager->remove_download_record("nope")->size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(history()));
    EXPECT_EQ(manager->find_download_path("nope").error(), "下载记录不存在");
}

TEST_F(DownloadManagerTest, PendingRequestsAreTakenOnce) {
    auto manager = make_manager();
    auto pending = manager->queue_pending_download("ai-grok", "https://h/a b.zip", " a/b.zip ");
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(pending->file_name, "a_b.zip");
    EXPECT_EQ(pending->directory, downloads().string());
    EXPECT_TRUE(std::filesystem::is_directory(downloads()));
    auto requested = app.payloads(DOWNLOAD_REQUESTED_EVENT);
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0], (nlohmann::json{{"id", pending->id},
                                            {"fileName", "a_b.zip"},
                                            {"directory", downloads().string()},
                                            {"sourceLabel", "ai-grok"}}));
    EXPECT_EQ(pending_download_json(pending.value()).dump().find("\"id\""), 1u);

    EXPECT_EQ(manager->take_pending_download(pending->id)->request_url, "https://h/a b.zip");
    EXPECT_EQ(manager->take_pending_download(pending->id).error(), "下载请求已处理或不存在");
    manager->discard_pending_download(pending->id);
    EXPECT_FALSE(std::filesystem::exists(history()));
}

// After the user said no to one of a view's requests, that view asks again only after the user pressed in it.
TEST_F(DownloadManagerTest, ADismissedViewAsksAgainOnlyAfterTheUsersNextPress) {
    using Clock = std::chrono::steady_clock;
    auto manager = make_manager();
    const auto requests = [&] { return app.payloads(DOWNLOAD_REQUESTED_EVENT).size(); };
    const auto ask = [&](const std::string& label, std::optional<Clock::time_point> press) {
        (void)handle_download_request(*manager, label, "https://h/file.zip", "file.zip", press);
    };
    const Clock::time_point before = Clock::now();
    auto first = manager->queue_pending_download("ai-grok", "https://h/a.zip", "a.zip");
    ASSERT_TRUE(first.ok());
    const Clock::time_point dismissed = before + std::chrono::seconds(1);
    manager->discard_pending_download(first->id, dismissed);
    ASSERT_EQ(requests(), 1u);

    ask("ai-grok", std::nullopt);
    ask("ai-grok", before);
    ask("ai-grok", dismissed);
    EXPECT_EQ(requests(), 1u) << "a dismissed view asked again without a press";
    ask("ai-kimi", std::nullopt);
    EXPECT_EQ(requests(), 2u) << "another view's requests are not quieted";

    // The next press ends the quiet; the press is not needed again for the requests after it.
    ask("ai-grok", dismissed + std::chrono::milliseconds(1));
    ask("ai-grok", std::nullopt);
    EXPECT_EQ(requests(), 4u);
    auto grok = app.payloads(DOWNLOAD_REQUESTED_EVENT);
    EXPECT_EQ(grok[3]["sourceLabel"], "ai-grok");

    // Taking a request (the user's yes) quiets nothing; a dismissal of an unknown request neither.
    ASSERT_TRUE(manager->take_pending_download(grok[3]["id"].get<std::string>()).ok());
    manager->discard_pending_download("nope");
    ask("ai-grok", std::nullopt);
    EXPECT_EQ(requests(), 5u);
}

// With "Downloads" a link to home, saved files go to the program's own folder, never among the dotfiles.
TEST_F(DownloadManagerTest, ADownloadsLinkToHomeSendsFilesToTheProgramsFolder) {
    std::filesystem::create_symlink(home.root(), home.root() / "Downloads");
    auto manager = create_download_manager(app, work.workers, work.transfers);
    EXPECT_EQ(manager->download_dir(), home.config_folder() / "Downloads");
    auto saved = manager->start_webview_download("ai-kimi", "blob:x", ".bashrc");
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(std::filesystem::path(saved->path).parent_path(), home.config_folder() / "Downloads");
}

TEST_F(DownloadManagerTest, AMissingDownloadFolderThatCannotBeMadeStoresNothing) {
    write_file(home.root() / "blocker", "a file where the folder would go");
    DownloadManager manager(app, work.workers, work.transfers, history(), home.root() / "blocker" / "Downloads");
    EXPECT_FALSE(manager.queue_pending_download("ai-kimi", "https://h/a", "a").ok());
    EXPECT_FALSE(manager.register_download("ai-kimi", "a").ok());
    EXPECT_FALSE(manager.start_webview_download("ai-kimi", "blob:x", "a").ok());
    EXPECT_TRUE(manager.items().empty());
    EXPECT_TRUE(app.events().empty());
}

TEST_F(DownloadManagerTest, WebViewSavesFinishOldestFirst) {
    auto manager = make_manager();
    write_file(downloads() / "chart.png", "old");
    auto older = manager->start_webview_download("ai-doubao", "blob:https://h/1", "chart.png");
    auto newer = manager->start_webview_download("ai-doubao", "blob:https://h/1", "chart.png");
    ASSERT_TRUE(older.ok() && newer.ok());
    EXPECT_EQ(older->path, (downloads() / "chart (1).png").string());
    EXPECT_EQ(newer->path, (downloads() / "chart (2).png").string());
    EXPECT_EQ(older->status, DownloadStatus::Downloading);
    EXPECT_EQ(manager->signal_download_cancel(older->id).error(), "下载任务已结束或不存在");

    write_file(older->path, "12345");
    manager->finish_webview_download("blob:https://h/1", std::nullopt, true);
    write_file(downloads() / "moved.png", "123");
    manager->finish_webview_download("blob:https://h/1", downloads() / "moved.png", true);
    manager->finish_webview_download("blob:https://h/1", std::nullopt, true);  // nothing left: ignored

    auto items = manager->items();
    EXPECT_EQ(items[1].id, older->id);
    EXPECT_EQ(items[1].received_bytes, 5u);
    EXPECT_EQ(items[1].status, DownloadStatus::Completed);
    EXPECT_EQ(items[0].file_name, "moved.png");
    EXPECT_EQ(items[0].total_bytes, 3u);

    auto failed = manager->start_webview_download("ai-doubao", "data:,x", "");
    EXPECT_EQ(failed->file_name, FALLBACK_DOWNLOAD_NAME);
    manager->finish_webview_download("data:,x", std::nullopt, false);
    auto record = manager->items()[0];
    EXPECT_EQ(record.status, DownloadStatus::Failed);
    EXPECT_EQ(record.error, "网页生成文件保存失败");
    EXPECT_EQ(record.received_bytes, 0u);
    EXPECT_EQ(record.total_bytes, std::nullopt);
    EXPECT_TRUE(record.completed_at.has_value());

    // Clearing keeps unfinished records in their order.
    auto third = manager->start_webview_download("ai-doubao", "blob:https://h/2", "x");
    auto fourth = manager->start_webview_download("ai-doubao", "blob:https://h/3", "y");
    auto cleared = manager->clear_finished_records();
    ASSERT_TRUE(cleared.ok());
    ASSERT_EQ(cleared->size(), 2u);
    EXPECT_EQ(cleared.value()[0].id, fourth->id);
    EXPECT_EQ(cleared.value()[1].id, third->id);
}

TEST_F(DownloadManagerTest, ConcurrentRegistrationsGetDistinctPathsAndTheFileEndsWithTheNewestList) {
    auto manager = make_manager();
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) ASSERT_TRUE(manager->register_download("ai-kimi", "same.bin").ok());
        });
    }
    for (auto& thread : threads) thread.join();
    auto items = manager->items();
    std::set<std::string> paths;
    for (const auto& item : items) paths.insert(item.path);
    EXPECT_EQ(paths.size(), 80u);
    EXPECT_EQ(parse_history_text(read_file(history())), items);
    // No sibling file is left behind by the saves.
    int files = 0;
    for (auto& entry : std::filesystem::directory_iterator(history().parent_path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

// Refusals of our own answer at once, without the desktop.
std::string refusal(void (*action)(DownloadManager&, const std::string&, DownloadFileActionDone),
                    DownloadManager& manager, const std::string& id) {
    std::optional<Status> answer;
    action(manager, id, [&](Status status) { answer = std::move(status); });
    if (!answer) return "no answer at once";
    return answer->ok() ? "ok" : answer->error();
}

TEST_F(DownloadManagerTest, OpenAndRevealRefuseWhatIsGone) {
    auto manager = make_manager();
    EXPECT_EQ(refusal(open_downloaded_file, *manager, "nope"), "下载记录不存在");
    EXPECT_EQ(refusal(reveal_download_folder, *manager, "nope"), "下载记录不存在");
    auto registered = manager->register_download("ai-kimi", "gone.txt");
    manager->finish_download(registered->item.id, DownloadCompleted{0, {}});
    EXPECT_EQ(refusal(open_downloaded_file, *manager, registered->item.id), "文件已被移动或删除");
    std::filesystem::create_directories(registered->item.path);  // a folder is not a file
    EXPECT_EQ(refusal(open_downloaded_file, *manager, registered->item.id), "文件已被移动或删除");
    std::filesystem::remove_all(downloads());
    EXPECT_EQ(refusal(reveal_download_folder, *manager, registered->item.id), "保存目录不存在");
}

}  // namespace
}  // namespace pellora
