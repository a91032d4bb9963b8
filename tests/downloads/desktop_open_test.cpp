#include <gio/gio.h>
#include <gtest/gtest.h>

#include <thread>

#include "downloads/download_manager.h"
#include "downloads_test_support.h"
#include "file_manager_standin.h"
#include "support/background_work.h"
#include "support/private_session_bus.h"
#include "support/test_home.h"
#include "support/waiting.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

// A default application for text files and folders that leaves a link to what it was asked to open.
std::filesystem::path install_opener(const std::filesystem::path& marker) {
    const std::filesystem::path data = g_get_user_data_dir();
    const std::filesystem::path config = g_get_user_config_dir();
    testing::write_file(data / "applications" / "pellora-test-opener.desktop",
                        "[Desktop Entry]\nType=Application\nName=Opener\nExec=/usr/bin/ln -s %f " + marker.string() +
                            "\nMimeType=text/plain;inode/directory;\n");
    testing::write_file(config / "mimeapps.list",
                        "[Default Applications]\ntext/plain=pellora-test-opener.desktop\n"
                        "inode/directory=pellora-test-opener.desktop\n");
    return marker;
}

// Runs an open or reveal and serves the main loop, which delivers the desktop's answer, until it comes.
Status answer_of(void (*action)(DownloadManager&, const std::string&, DownloadFileActionDone), DownloadManager& manager,
                 const std::string& id) {
    std::optional<Status> answer;
    action(manager, id, [&](Status status) { answer = std::move(status); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
    return answer ? *answer : Status(Error{"the desktop did not answer within 20 s"});
}

std::filesystem::path wait_for_link(const std::filesystem::path& marker) {
    (void)testing::eventually([&] { return std::filesystem::is_symlink(marker); }, 30s);
    std::error_code error;
    return std::filesystem::read_symlink(marker, error);
}

class DesktopOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address().empty()) GTEST_SKIP() << "needs dbus-daemon for a session bus of its own";
        auto registered = manager.register_download("ai-kimi", "notes.txt");
        ASSERT_TRUE(registered.ok());
        item = registered->item;
        manager.finish_download(item.id, DownloadCompleted{5, {}});
        testing::write_file(item.path, "hello");
    }

    // Each test has its own bus, so that no other test's file manager is there when one expects none.
    testing::PrivateSessionBus bus;
    testing::TemporaryHome home;
    testing::RecordingApp app;
    BackgroundWork work;
    DownloadManager manager{app, work.workers, work.transfers, home.config_folder() / "download-history.json",
                            home.root() / "Downloads"};
    DownloadItem item;
};

// With no program for a file's type, and neither a file manager nor a program for folders, the user is told in
// Chinese what failed and what can be done instead; the system's own English text never reaches them.
// It runs first: GIO keeps the programs it has seen for the life of the process, openers of later tests included.
TEST_F(DesktopOpenTest, WithoutAProgramTheFailureSaysInChineseWhatToDo) {
    auto registered = manager.register_download("ai-kimi", "archive.zip");
    ASSERT_TRUE(registered.ok());
    const DownloadItem archive = registered->item;
    manager.finish_download(archive.id, DownloadCompleted{4, {}});
    testing::write_file(archive.path, "PK\x03\x04");

    EXPECT_EQ(answer_of(open_downloaded_file, manager, archive.id).error(),
              "系统中没有可以打开这类文件的程序，可以打开所在文件夹，从那里选择程序打开它");
    EXPECT_EQ(answer_of(reveal_download_folder, manager, archive.id).error(),
              "系统中没有可以打开文件夹的程序。文件保存在 " + (home.root() / "Downloads").string());
}

TEST_F(DesktopOpenTest, OpensTheFileWithItsDefaultApplication) {
    auto marker = install_opener(home.root() / "opened");
    ASSERT_TRUE(answer_of(open_downloaded_file, manager, item.id).ok());
    EXPECT_EQ(wait_for_link(marker), std::filesystem::path(item.path));
}

TEST_F(DesktopOpenTest, RevealShowsTheFileInTheFileManager) {
    testing::FileManagerStandIn file_manager;
    ASSERT_TRUE(file_manager.owned());
    ASSERT_TRUE(answer_of(reveal_download_folder, manager, item.id).ok());
    gchar* uri = g_filename_to_uri(item.path.c_str(), nullptr, nullptr);
    EXPECT_EQ(file_manager.shown(), std::vector<std::string>{uri});
    g_free(uri);
}

TEST_F(DesktopOpenTest, RevealOpensTheFolderWithoutFileManagerOrFile) {
    auto marker = install_opener(home.root() / "opened-folder");
    ASSERT_TRUE(answer_of(reveal_download_folder, manager, item.id).ok());
    EXPECT_EQ(wait_for_link(marker), home.root() / "Downloads");

    // With the file gone the folder is still shown.
    std::filesystem::remove(marker);
    std::filesystem::remove(item.path);
    testing::FileManagerStandIn file_manager;
    ASSERT_TRUE(answer_of(reveal_download_folder, manager, item.id).ok());
    EXPECT_EQ(wait_for_link(marker), home.root() / "Downloads");
    EXPECT_TRUE(file_manager.shown().empty());
    EXPECT_EQ(answer_of(open_downloaded_file, manager, item.id).error(), "文件已被移动或删除");
}

// A file a page made itself is opened only when it is no launcher, script or program, however it is named or
// marked; the others are only ever shown in their folder.
TEST_F(DesktopOpenTest, APageMadeLauncherIsNeverOpened) {
    auto marker = install_opener(home.root() / "opened-page-file");
    struct Case {
        std::string name, content;
        bool executable;
    };
    const Case refused[] = {
        {"invoice.sh", "echo hi\n", false},
        {"invoice.DESKTOP", "x\n", false},
        {"report.txt", "#!/bin/sh\necho hi\n", false},
        {"report.txt", "[Desktop Entry]\nType=Application\nExec=sh\n", false},
        {"notes.txt", "plain words\n", true},
        // Names only the desktop's MIME database knows, and a desktop entry after pages of comments.
        {"invoice.kdelnk", std::string(5000, '#') + "\n[Desktop Entry]\nType=Application\nExec=sh\n", false},
        {"helper.py3", "print('hi')\n", false},
    };
    std::vector<std::string> refused_ids;
    for (const auto& made : refused) {
        auto started = manager.start_webview_download("ai-kimi", "blob:https://kimi.example/1", made.name);
        ASSERT_TRUE(started.ok());
        testing::write_file(started->path, made.content);
        if (made.executable)
            std::filesystem::permissions(started->path, std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::add);
        manager.finish_webview_download("blob:https://kimi.example/1", std::filesystem::path(started->path), true);
        EXPECT_FALSE(may_open_downloaded_file(manager, started->id)) << made.name;
        EXPECT_EQ(answer_of(open_downloaded_file, manager, started->id).error(), PAGE_MADE_LAUNCHER_TEXT) << made.name;
        refused_ids.push_back(started->id);
    }
    // A page-made document opens, and so does a script the user saved from the web through the save dialog. The
    // opener makes its link once, for the first file it is given: a launcher opened before would hold it.
    auto document = manager.start_webview_download("ai-kimi", "data:text/plain,notes", "page-notes.txt");
    ASSERT_TRUE(document.ok());
    testing::write_file(document->path, "plain words\n");
    manager.finish_webview_download("data:text/plain,notes", std::filesystem::path(document->path), true);
    EXPECT_TRUE(may_open_downloaded_file(manager, document->id));
    ASSERT_TRUE(answer_of(open_downloaded_file, manager, document->id).ok());
    EXPECT_EQ(wait_for_link(marker), std::filesystem::path(document->path)) << "a page-made launcher was opened";
    auto saved = manager.register_download("ai-kimi", "setup.sh");
    ASSERT_TRUE(saved.ok());
    EXPECT_TRUE(may_open_downloaded_file(manager, saved->item.id));

    // After a quit and a start the history still says which files a page made, and a file is judged as it is
    // when it is opened: the page's document, now a launcher inside, is refused too.
    ASSERT_TRUE(manager.save_download_history());
    DownloadManager restarted{app, work.workers, work.transfers, home.config_folder() / "download-history.json",
                              home.root() / "Downloads"};
    for (std::size_t i = 0; i < refused_ids.size(); ++i) {
        EXPECT_FALSE(may_open_downloaded_file(restarted, refused_ids[i])) << refused[i].name;
        EXPECT_EQ(answer_of(open_downloaded_file, restarted, refused_ids[i]).error(), PAGE_MADE_LAUNCHER_TEXT)
            << refused[i].name;
    }
    EXPECT_TRUE(may_open_downloaded_file(restarted, document->id));
    testing::write_file(document->path, "[Desktop Entry]\nType=Application\nExec=sh\n");
    EXPECT_EQ(answer_of(open_downloaded_file, restarted, document->id).error(), PAGE_MADE_LAUNCHER_TEXT);
    EXPECT_TRUE(may_open_downloaded_file(restarted, saved->item.id));
}

}  // namespace
}  // namespace pellora
