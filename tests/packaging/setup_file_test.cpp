#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <set>
#include <string>

#include "support/test_home.h"
#include "support/waiting.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;
using testing::shell;

// The user's setup file as the build makes it, run into a private HOME as a user would run it.
class SetupInstall : public ::testing::Test {
protected:
    fs::path local() const { return home.root() / ".local"; }
    fs::path library() const { return local() / "lib/pellora"; }
    fs::path current() const { return fs::read_symlink(library() / "current"); }

    // Runs `setup` with `arguments` and HOME set to the private one; answers its exit status, its output in
    // `output`.
    int run(const fs::path& setup, const std::string& arguments, std::string* output = nullptr) {
        const std::string command = "env -u XDG_DATA_HOME HOME='" + home.root().string() + "' '" + setup.string() +
                                    "' " + arguments + " 2>&1; echo \"exit=$?\"";
        std::string text = shell(command);
        const auto at = text.rfind("exit=");
        if (output != nullptr) *output = text.substr(0, at);
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 5));
    }

    // Every path under ~/.local with the target of each link: what an install that fails must leave as it was.
    std::set<std::string> tree() const {
        std::set<std::string> entries;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(local(), error); it != fs::recursive_directory_iterator();
             it.increment(error)) {
            std::string entry = it->path().string();
            if (it->is_symlink()) entry += " -> " + fs::read_symlink(it->path()).string();
            entries.insert(entry);
        }
        return entries;
    }

    // A copy of the setup file whose last payload byte differs.
    fs::path corrupt_copy() {
        fs::path copy = home.root() / "corrupt-setup";
        fs::copy_file(PELLORA_SETUP_FILE, copy);
        std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(-1, std::ios::end);
        const char last = static_cast<char>(file.get());
        file.seekp(-1, std::ios::end);
        file.put(static_cast<char>(last ^ 0x01));
        return copy;
    }

    testing::TemporaryHome home;
};

TEST_F(SetupInstall, InstallsForTheUserAloneAndKeepsOneOlderVersion) {
    std::string said;
    ASSERT_EQ(run(PELLORA_SETUP_FILE, "", &said), 0) << said;
    const fs::path first = current();
    EXPECT_EQ(first.parent_path(), "versions");
    EXPECT_NE(said.find("已安装到 " + (library() / first).string()), std::string::npos) << said;
    EXPECT_NE(said.find((local() / "bin/pellora").string()), std::string::npos) << said;

    // The launcher goes through `current`; the program finds its parts beside it, in the version's own folder.
    EXPECT_EQ(fs::canonical(local() / "bin/pellora"), fs::canonical(library() / first / "bin/pellora"));
    EXPECT_TRUE(fs::exists(library() / first / "lib/pellora/engine-extensions/libpellora_page_extension.so"));
    const fs::path entry = home.root() / ".local/share/applications/com.local.pellora.desktop";
    std::string entry_text = shell("cat '" + entry.string() + "'");
    EXPECT_NE(entry_text.find("Exec=\"" + (local() / "bin/pellora").string() + "\"\n"), std::string::npos)
        << entry_text;
    EXPECT_EQ(shell("desktop-file-validate '" + entry.string() + "' 2>&1"), "");
    EXPECT_TRUE(fs::exists(home.root() / ".local/share/icons/hicolor/256x256/apps/com.local.pellora.png"));

    // The next install (a core put beside the first is carried over) keeps the first as `previous`.
    { std::ofstream(library() / first / "lib/pellora/mihomo") << "#!/bin/sh\n"; }
    fs::permissions(library() / first / "lib/pellora/mihomo", fs::perms::owner_exec, fs::perm_options::add);
    ASSERT_EQ(run(PELLORA_SETUP_FILE, "", &said), 0) << said;
    const fs::path second = current();
    EXPECT_NE(second, first);
    EXPECT_EQ(fs::read_symlink(library() / "previous"), first);
    EXPECT_TRUE(fs::exists(library() / first / "bin/pellora"));
    EXPECT_TRUE(fs::exists(library() / second / "lib/pellora/mihomo"));

    // One older version only: the third install lets the first go.
    ASSERT_EQ(run(PELLORA_SETUP_FILE, "", &said), 0) << said;
    EXPECT_EQ(fs::read_symlink(library() / "previous"), second);
    EXPECT_FALSE(fs::exists(library() / first));
    EXPECT_TRUE(fs::exists(library() / current() / "lib/pellora/mihomo"));
}

// A damaged setup file changes nothing. Run by the updater, it also starts the old version again, which finds the
// reason where it looks for it.
TEST_F(SetupInstall, ADamagedPayloadLeavesTheOldVersionWhole) {
    ASSERT_EQ(run(PELLORA_SETUP_FILE, ""), 0);
    const fs::path old = current();
    // The old version stands in as a program that notes its start.
    const fs::path started = home.root() / "old-version-started";
    fs::remove(library() / old / "bin/pellora");
    { std::ofstream(library() / old / "bin/pellora") << "#!/bin/sh\necho \"$@\" > '" << started.string() << "'\n"; }
    fs::permissions(library() / old / "bin/pellora", fs::perms::owner_all);
    const fs::path damaged = corrupt_copy();
    const std::set<std::string> before = tree();

    std::string said;
    EXPECT_EQ(run(damaged, "", &said), 1);
    EXPECT_NE(said.find("已损坏（校验值不符），未做任何更改"), std::string::npos) << said;
    EXPECT_EQ(tree(), before);

    EXPECT_EQ(run(damaged, "--install-mode=passive", &said), 1);
    EXPECT_EQ(said, "") << "the updater's run asks and says nothing";
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(started); }, std::chrono::seconds(30)));
    EXPECT_EQ(current(), old);
    const std::string reason = shell("cat '" + (library() / "install-failed.txt").string() + "'");
    EXPECT_NE(reason.find("已损坏（校验值不符），未做任何更改"), std::string::npos) << reason;

    EXPECT_EQ(run(PELLORA_SETUP_FILE, "--bogus", &said), 2);
    EXPECT_NE(said.find("未知的参数：--bogus"), std::string::npos) << said;
}

}  // namespace
}  // namespace pellora
