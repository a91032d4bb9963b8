/*
 * Tests that the update service reports a cached package only when its stored hash matches and its
 * version is strictly newer than the running one, and otherwise deletes both cache files. They
 * also check that the update commands reach that service through the application state. Each case
 * runs under a fresh temporary home, so the cache folder starts empty.
 */
#include <gtest/gtest.h>

#include "ai_webviews/download_overlay.h"
#include "app/core_handover.h"
#include "commands/update_commands.h"
#include "mihomo/manager.h"
#include "support/background_work.h"
#include "support/recording_app.h"
#include "support/test_home.h"
#include "update_test_support.h"
#include "updates/update_cache.h"
#include "updates/update_service.h"

namespace fs = std::filesystem;

namespace pellora {
namespace {

// This test program's transfers; no test here stops them.
TransferRegistry transfers;

// The hash field is the SHA-256 of the given bytes, so caching those same bytes passes
// verification; every other field is fixed.
CachedUpdateMetadata metadata_for(const std::string& bytes, const std::string& version) {
    return CachedUpdateMetadata{version, "https://127.0.0.1/p", "c2ln", sha256_hex(bytes), "f", "0"};
}

TEST(CachedUpdateQuery, CountsOnlyAVerifiedNewerPackage) {
    UpdateServiceSettings settings;
    settings.running_version = "0.2.0";
    struct Case {
        std::string version;  // empty: nothing cached
        bool kept;
    };
    // Against running 0.2.0, the versions 0.2.1 and 0.3.0-beta.1 are newer and kept, while
    // 0.2.0-rc.1 ranks below 0.2.0 and is dropped. Here 0.2.0+1 counts as newer, and the prefixed
    // and two-part forms are not kept.
    const Case cases[] = {
        {"", false},           {"0.2.1", true},        {"0.2.0", false},   {"0.1.9", false},
        {"0.3.0-beta.1", true}, {"0.2.0-rc.1", false}, {"0.2.0+1", true},  {"v0.3.0", false},
        {"0.3", false},
    };
    for (const auto& c : cases) {
        // A new home for each case keeps one case's cached files from reaching the next.
        testing::TemporaryHome home;
        const fs::path folder = update_cache_dir().value();
        if (!c.version.empty()) {
            ASSERT_TRUE(testing::cache_package(folder, metadata_for("pkg", c.version), "pkg"));
        }
        auto info = UpdateService(settings, transfers, nullptr).cached_update();
        ASSERT_TRUE(info) << c.version << ": " << info.error();
        // ordered_json keeps the field order, so downloaded always precedes version in the text
        // compared.
        EXPECT_EQ(nlohmann::ordered_json(info.value()).dump(),
                  c.kept ? R"({"downloaded":true,"version":")" + c.version + R"("})"
                         : std::string(R"({"downloaded":false,"version":null})"))
            << c.version;
        // A rejected package must leave neither file behind.
        EXPECT_EQ(fs::exists(folder / "metadata.json"), c.kept) << c.version;
        EXPECT_EQ(fs::exists(folder / "update-package.bin"), c.kept) << c.version;
    }
}

TEST(CachedUpdateQuery, AFailingHashIsClearedSilently) {
    testing::TemporaryHome home;
    UpdateServiceSettings settings;
    settings.running_version = "0.2.0";
    const fs::path folder = update_cache_dir().value();
    ASSERT_TRUE(testing::cache_package(folder, metadata_for("pkg", "0.3.0"), "pkg"));
    // Replacing the package bytes after caching makes the hash check fail; the query still
    // succeeds and reports nothing downloaded.
    testing::write_file_bytes(folder / "update-package.bin", "pkh");
    auto info = UpdateService(settings, transfers, nullptr).cached_update();
    ASSERT_TRUE(info);
    EXPECT_FALSE(info.value().downloaded);
    EXPECT_FALSE(fs::exists(folder / "metadata.json"));
}

TEST(UpdateCommands, CallTheUpdateServiceOfTheApplicationState) {
    testing::TemporaryHome home;
    testing::RecordingApp app;
    // Before the state, so the cards in it go before the pool they use.
    BackgroundWork work;
    AppState state;
    CommandContext context{app, state};
    // Looks the command up by name and runs it with an empty argument object, giving an error if
    // no command matches.
    auto run = [&](std::string_view name) {
        for (auto& command : update_commands())
            if (command.name == name) return command.run(context, nlohmann::json::object());
        return Result<CommandReply>(Error{"no such command"});
    };
    // Without registered state the commands refuse, as every command does.
    EXPECT_FALSE(run("get_cached_app_update"));

    UpdateServiceSettings settings;
    settings.running_version = "0.2.0";
    auto manager = create_mihomo_manager(work.transfers, home.root() / "mihomo");
    state.manage(std::make_shared<UpdateService>(
        settings, work.transfers, core_install_handover(manager, std::make_shared<DownloadCards>(work.workers))));
    EXPECT_EQ(run("get_cached_app_update").value().value().dump(), R"({"downloaded":false,"version":null})");
    // Installing with nothing cached fails with this message instead of starting an install.
    EXPECT_EQ(run("install_cached_app_update").error(), "没有可安装的已下载更新");
}

}  // namespace
}  // namespace pellora
