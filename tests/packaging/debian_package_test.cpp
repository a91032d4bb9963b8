/*
 * Inspects the built Debian package with dpkg-deb and lintian: the package name, the library
 * packages in its Depends line, the files it installs, and no lintian errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/waiting.h"

namespace pellora {
namespace {

using testing::shell;

// Single-quoted so the shell takes the path as one word.
std::string deb() { return std::string("'") + PELLORA_DEB_FILE + "'"; }

// The system's package: what it holds, what it needs (the real library packages, read from the program's links),
// and lintian finds no error in it.
TEST(DebianPackage, HoldsTheInstalledTreeAndNamesItsLibraries) {
    const std::string info = shell("dpkg-deb --info " + deb() + " 2>&1");
    EXPECT_NE(info.find("Package: pellora\n"), std::string::npos) << info;
    // dpkg-deb indents control fields, hence the leading space.
    const auto depends_at = info.find(" Depends: ");
    ASSERT_NE(depends_at, std::string::npos) << info;
    // Only the Depends line is searched, so a package name found elsewhere in the info does not
    // count.
    const std::string depends = info.substr(depends_at, info.find('\n', depends_at) - depends_at);
    for (const char* package : {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libayatana-appindicator3-1", "libsodium",
                                "libcurl", "libyaml-cpp", "libc6"})
        EXPECT_NE(depends.find(package), std::string::npos) << package << " in" << depends;

    const std::string contents = shell("dpkg-deb --contents " + deb() + " 2>&1");
    // Each path is matched with its newline, so a longer path that starts the same way does not
    // count.
    for (const char* path :
         {"./usr/bin/pellora", "./usr/lib/pellora/engine-extensions/libpellora_page_extension.so",
          "./usr/share/applications/com.local.pellora.desktop", "./usr/share/metainfo/com.local.pellora.metainfo.xml",
          "./usr/share/icons/hicolor/512x512/apps/com.local.pellora.png", "./usr/share/doc/pellora/copyright"})
        EXPECT_NE(contents.find(std::string(path) + "\n"), std::string::npos) << path << " in\n" << contents;
}

TEST(DebianPackage, LintianFindsNoError) {
    // The exit status is appended so it can be checked apart from the report text.
    const std::string report = shell("lintian --no-cfg " + deb() + " 2>&1; echo \"exit=$?\"");
    EXPECT_EQ(report.find("\nE: "), std::string::npos) << report;
    // An error on the first line has no newline before it, so the report's start is checked
    // separately.
    EXPECT_NE(report.rfind("E: ", 0), 0u) << report;
    EXPECT_NE(report.find("exit=0"), std::string::npos) << report;
}

}  // namespace
}  // namespace pellora
