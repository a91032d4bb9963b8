#include "platform/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/atomic_file.h"
#include "platform/file_reading.h"
#include "support/test_home.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

// Places a runnable copy of /bin/true at `path`, so the desktop-entry reader accepts the entry.
void place_program(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/true", path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all);
}

TEST(Autostart, ExecQuotesThePathByTheDesktopEntryRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/pellora/pellora", R"("/opt/pellora/pellora")"},
        {"/home/a b/pellora", R"("/home/a b/pellora")"},
        {"/x/$HOME/p", R"("/x/\\$HOME/p")"},
        {"/x/`id`/p", R"("/x/\\`id\\`/p")"},
        {"/x/\"q\"/p", R"("/x/\\"q\\"/p")"},
        {"/x/back\\slash/p", R"("/x/back\\\\slash/p")"},
        {"/x/100%/p", R"("/x/100%%/p")"},
    };
    for (auto [path, exec] : cases) EXPECT_EQ(desktop_entry_exec(path).value(), exec) << path;
    EXPECT_FALSE(desktop_entry_exec("/x/new\nline").ok());
}

TEST(Autostart, TheSessionReadsTheEntryBackAsTheSameProgram) {
    testing::TemporaryHome home;
    // Every character that needs quoting, so a wrongly quoted entry would be refused or start something else.
    const fs::path program = home.root() / "Program Files $HOME `x` \"q\" back\\slash" / "pellora";
    place_program(program);

    ASSERT_TRUE(enable_autostart("com.local.pellora", "Pellora", program));
    const fs::path entry = home.root() / ".config/autostart/com.local.pellora.desktop";
    ASSERT_TRUE(fs::exists(entry));

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << read_bounded_file(entry, 1 << 20).bytes;
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Pellora");
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr));
    ASSERT_NE(argv[0], nullptr);
    EXPECT_EQ(std::string(argv[0]), program.string());
    EXPECT_EQ(argv[1], nullptr);
    g_strfreev(argv);
    g_object_unref(info);

    // Writing again replaces the entry in place; disabling removes it, twice without complaint.
    ASSERT_TRUE(enable_autostart("com.local.pellora", "Pellora", program));
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
    ASSERT_TRUE(disable_autostart("com.local.pellora"));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(disable_autostart("com.local.pellora"));
}

TEST(Autostart, AFolderThatCannotBeWrittenIsReported) {
    testing::TemporaryHome home;
    // A file where the autostart folder belongs.
    std::ofstream(home.root() / ".config/autostart") << "not a folder";
    auto enabled = enable_autostart("com.local.pellora", "Pellora", "/usr/bin/pellora");
    EXPECT_FALSE(enabled.ok());
}

}  // namespace
}  // namespace pellora
