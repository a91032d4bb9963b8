#include <gtest/gtest.h>
#include <gio/gio.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "ai_webviews/ai_views_support.h"
#include "downloads/download_manager.h"
#include "downloads/file_manager_standin.h"
#include "support/display_fixture.h"
#include "updates/update_cache.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

using DesktopCalls = DisplayFixture;
using StartUp = DisplayFixture;

// "文件夹" asks the file manager over D-Bus; a file manager that takes seconds must not freeze the window.
TEST_F(DesktopCalls, TheWindowAnswersWhileTheFileManagerTakesItsTime) {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    FileManagerStandIn file_manager(4s);
    ASSERT_TRUE(file_manager.owned());
    use_bare_page();
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        auto manager = app.state().find<DownloadManager>();
        auto registered = manager->register_download("ai-kimi", "notes.txt");
        ASSERT_TRUE(registered.ok());
        // The download is marked finished and its file written, so there is a real file to reveal.
        manager->finish_download(registered->item.id, DownloadCompleted{5, {}});
        std::ofstream(registered->item.path) << "hello";

        // The reveal is started without awaiting it; its value or error lands in window.revealed
        // for the final check.
        ASSERT_TRUE(desktop
                        .evaluate_in_view("main", "window.revealed = undefined; window.__PELLORA_IPC__.invoke("
                                                  "'show_download_in_folder', {id: " +
                                                      nlohmann::json(registered->item.id).dump() +
                                                      "}).then((v) => { window.revealed = v; }, (e) => { "
                                                      "window.revealed = e; }); return null;")
                        .ok());
        ASSERT_TRUE(eventually([&] { return file_manager.shown().size() == 1; })) << "the file manager was asked";

        const auto asked = std::chrono::steady_clock::now();
        auto listed = invoke(desktop, "get_download_items");
        const auto took = std::chrono::steady_clock::now() - asked;
        // answered() still being 0 shows the listing came back while the file manager had not yet
        // replied; the elapsed time is printed, not asserted.
        EXPECT_EQ(file_manager.answered(), 0) << "the bridge answered only after the file manager did";
        EXPECT_EQ(listed["ok"], true) << listed;
        std::cout << "a bridge call took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms while the file manager held its call" << std::endl;

        file_manager.release();
        // undefined reads as 'waiting', so the wait goes on until the reveal settles, and it must
        // settle with null.
        EXPECT_EQ(wait_for_value(desktop, "main", "return window.revealed === undefined ? 'waiting' : window.revealed",
                                 nullptr),
                  nullptr);
    });
    EXPECT_EQ(code, 0);
}

// What earlier runs left behind must not keep the program from starting, nor stay for ever.
TEST_F(StartUp, IgnoresAForeignTrayFolderAndRemovesOldInstallerCopies) {
    const fs::path runtime = home.root() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Another user could have made this name in the shared temporary folder first.
    const fs::path foreign = fs::path(g_get_tmp_dir()) / ("pellora-tray-" + std::to_string(::getuid()));
    // The file is made only if the name is free, so the test removes only what it planted.
    const bool planted = !fs::exists(foreign);
    if (planted) std::ofstream(foreign) << "not a folder";
    const fs::path copy = update_cache_dir().value() / "installer-Ab12Cd";
    fs::create_directories(copy);
    std::ofstream(copy / "pellora-installer") << "an installer that ran last time";

    use_bare_page();
    int code = run([&](Application& app) {
        wait_for_main_view(app.desktop());
        EXPECT_TRUE(eventually([&] { return !fs::exists(copy); })) << "the old installer copy is removed";
        EXPECT_TRUE(fs::exists(update_cache_dir().value())) << "the cache folder itself stays";
    });
    if (planted) fs::remove(foreign);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(code, 0);
    const fs::path icon = runtime / "com.local.pellora" / "com.local.pellora-tray.png";
    // The icon must sit in the runtime folder, in a subfolder readable only by the owner (mode
    // 0700).
    EXPECT_TRUE(fs::is_regular_file(icon)) << icon;
    struct stat info {};
    ASSERT_EQ(::stat(icon.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700);
}

}  // namespace
}  // namespace pellora
