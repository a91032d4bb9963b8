/*
 * Checks where the program finds its parts for a given executable folder, and how an executable
 * inside a versioned install maps to a stable launcher and an install-failure report path. Each
 * case is an input paired with its expected path, checked in a loop and labelled with its input on
 * failure.
 */
#include "platform/program_layout.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_home.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

// Installed, the parts lie under the prefix's lib/pellora; anywhere else (the build tree, a bin folder without
// them) beside the executable.
TEST(ProgramLayout, PartsFolderFollowsTheExecutable) {
    testing::TemporaryHome home;
    const fs::path& root = home.root();
    fs::create_directories(root / "prefix/bin");
    // Only the prefix tree gets a real lib/pellora folder; bare/bin has no lib beside it.
    fs::create_directories(root / "prefix/lib/pellora/engine-extensions");
    fs::create_directories(root / "bare/bin");
    fs::create_directories(root / "build");
    fs::create_directories(root / "filed/bin");
    // In the filed tree, lib/pellora is then written as a plain file, so a non-folder there must
    // be passed over.
    fs::create_directories(root / "filed/lib");
    { std::ofstream(root / "filed/lib/pellora") << "not a folder"; }
    const std::pair<fs::path, fs::path> cases[] = {
        {root / "prefix/bin", root / "prefix/lib/pellora"},
        {root / "bare/bin", root / "bare/bin"},
        {root / "build", root / "build"},
        {root / "filed/bin", root / "filed/bin"},
    };
    for (const auto& [executable_folder, parts] : cases)
        EXPECT_EQ(program_parts_folder(executable_folder), parts) << executable_folder;
}

// Start at login and the menu name the launcher a user's setup leaves in place across updates.
TEST(ProgramLayout, StableLauncherOutlivesTheVersionFolder) {
    // Only a path ending lib/pellora/versions/<version>/bin/<name> maps to bin/<name> beside that
    // lib; another folder than pellora, or no bin, keeps the path unchanged.
    const std::pair<fs::path, fs::path> cases[] = {
        {"/home/u/.local/lib/pellora/versions/0.3.0/bin/pellora", "/home/u/.local/bin/pellora"},
        {"/home/u/.local/lib/pellora/versions/0.3.0/bin/pellora-test-program",
         "/home/u/.local/bin/pellora-test-program"},
        {"/usr/bin/pellora", "/usr/bin/pellora"},
        {"/work/build/pellora", "/work/build/pellora"},
        {"/home/u/.local/lib/other/versions/0.3.0/bin/pellora", "/home/u/.local/lib/other/versions/0.3.0/bin/pellora"},
        {"/home/u/.local/lib/pellora/versions/0.3.0/pellora", "/home/u/.local/lib/pellora/versions/0.3.0/pellora"},
    };
    for (const auto& [executable, launcher] : cases) EXPECT_EQ(stable_launcher(executable), launcher) << executable;
    // The report lies in the lib/pellora folder above versions; a path outside that layout has
    // none.
    EXPECT_EQ(setup_failure_report("/home/u/.local/lib/pellora/versions/0.3.0/bin/pellora"),
              fs::path("/home/u/.local/lib/pellora/install-failed.txt"));
    EXPECT_EQ(setup_failure_report("/usr/bin/pellora"), std::nullopt);
}

}  // namespace
}  // namespace pellora
