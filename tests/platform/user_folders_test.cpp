#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/test_home.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

// The Downloads folder as the user-dirs file names it; anything that is the home folder or above it, however it
// is spelt, falls back to "Downloads" in the home folder.
TEST(UserFolders, DownloadsFolderIsNeverHomeOrAbove) {
    testing::TemporaryHome home;
    const fs::path& root = home.root();
    fs::create_directories(root / "Documents");
    fs::create_symlink(root, root / "link-to-home");
    fs::create_symlink(root / "Documents", root / "link-to-documents");
    const fs::path fallback = root / "Downloads";
    const std::pair<std::string, fs::path> cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", root / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/下载\"", root / "下载"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Documents\"", root / "Documents"},
        {"XDG_DOWNLOAD_DIR=\"/srv/shared/downloads\"", "/srv/shared/downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/link-to-documents\"", root / "link-to-documents"},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", fallback},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"", fallback},
        {"XDG_DOWNLOAD_DIR=\"$HOME/.\"", fallback},
        {"XDG_DOWNLOAD_DIR=\"$HOME//./\"", fallback},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Documents/..\"", fallback},
        {"XDG_DOWNLOAD_DIR=\"$HOME/..\"", fallback},
        {"XDG_DOWNLOAD_DIR=\"$HOME/link-to-home\"", fallback},
        {"XDG_DOWNLOAD_DIR=\"" + root.string() + "\"", fallback},
        {"XDG_DOWNLOAD_DIR=\"/\"", fallback},
        {"XDG_DOWNLOAD_DIR=\"Downloads\"", fallback},
        {"XDG_DOWNLOAD_DIR=\"\"", fallback},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", fallback},
    };
    for (const auto& [file, expected] : cases) {
        std::ofstream(root / ".config/user-dirs.dirs") << file << "\n";
        EXPECT_EQ(user_downloads_folder(), expected) << file;
    }
    fs::remove(root / ".config/user-dirs.dirs");
    EXPECT_EQ(user_downloads_folder(), fallback) << "without a user-dirs file";
}

// The fallback "Downloads" is checked as the configured folder is: a link that leads to home or above gives none.
TEST(UserFolders, ADownloadsLinkToHomeOrAboveIsNoDownloadsFolder) {
    testing::TemporaryHome home;
    const fs::path& root = home.root();
    fs::create_directories(root / "Documents");
    std::ofstream(root / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME\"\n";
    const std::pair<fs::path, bool> links[] = {
        {root, false}, {".", false}, {"..", false}, {"/", false}, {"Documents/..", false}, {"Documents", true},
    };
    for (const auto& [target, usable] : links) {
        fs::create_symlink(target, root / "Downloads");
        if (usable) {
            EXPECT_EQ(user_downloads_folder(), root / "Downloads") << target;
        } else {
            EXPECT_EQ(user_downloads_folder(), std::nullopt) << target;
        }
        fs::remove(root / "Downloads");
    }
    fs::create_symlink(root, root / "Downloads");
    fs::remove(root / ".config/user-dirs.dirs");
    EXPECT_EQ(user_downloads_folder(), std::nullopt) << "without a user-dirs file";
}

// Without a home folder the profiles, the update cache and mihomo.yaml (with its controller secret) go to a private
// "Pellora" folder under the temporary folder. A name there that is not the user's own folder is refused with its
// reason and nothing is written into what it leads to; the user's own folder is taken, made private.
TEST(UserFolders, TemporaryFallbackRefusesWhatTheUserDoesNotOwn) {
    testing::TemporaryHome home;
    const fs::path shared = home.root() / "tmp";
    fs::create_directories(shared / "elsewhere");
    ::setenv("TMPDIR", shared.c_str(), 1);
    const std::pair<const char*, std::function<void()>> planted[] = {
        {"a link to another folder", [&] { fs::create_directory_symlink(shared / "elsewhere", shared / "Pellora"); }},
        {"a file", [&] { std::ofstream(shared / "Pellora") << "planted"; }},
    };
    for (const auto& [what, plant] : planted) {
        fs::remove_all(shared / "Pellora");
        plant();
        Result<fs::path> resolved = own_or_private_temp_folder(std::nullopt);
        ASSERT_FALSE(resolved) << what;
        EXPECT_EQ(resolved.error(), "临时文件夹不属于当前用户：" + (shared / "Pellora").string()) << what;
    }
    EXPECT_TRUE(fs::is_empty(shared / "elsewhere"));

    fs::remove_all(shared / "Pellora");
    EXPECT_EQ(own_or_private_temp_folder(std::nullopt).value(), shared / "Pellora");
    EXPECT_EQ(fs::status(shared / "Pellora").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(own_or_private_temp_folder(home.config_folder()).value(), home.config_folder());
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace pellora
