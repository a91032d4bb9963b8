/*
 * Tests the installer hand-over. stage_installer copies a cached package into a private folder
 * only if it matches the given SHA-256, start_installer runs that copy, and parse_content_length
 * reads HTTP lengths strictly. The first test learns how the installer was started from a JSON
 * record whose path it passes in PELLORA_TEST_INSTALLER_RECORD. The second test checks that a copy
 * which cannot run is removed, and that a hash mismatch or an unwritable folder stages nothing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/test_home.h"
#include "support/waiting.h"
#include "update_test_support.h"
#include "updates/signature.h"
#include "updates/update_cache.h"
#include "updates/updater.h"

namespace fs = std::filesystem;

namespace pellora {
namespace {

using testing::read_file_bytes;

// Waits for the stand-in installer's record of how it was started.
nlohmann::json wait_for_record(const fs::path& record) {
    // Polls for up to 30 seconds because the installer runs detached, so start_installer returns
    // before the record exists; a null json tells the caller the record never appeared.
    if (!testing::eventually([&] { return fs::exists(record); }, std::chrono::seconds(30))) return nullptr;
    return nlohmann::json::parse(read_file_bytes(record));
}

TEST(Installer, StartsTheVerifiedBytesPrivatelyDetachedAndWithTheModeArgument) {
    testing::TemporaryHome home;
    const fs::path record = home.root() / "installer-record.json";
    ::setenv("PELLORA_TEST_INSTALLER_RECORD", record.c_str(), 1);
    const std::string package = read_file_bytes(PELLORA_STANDIN_INSTALLER);
    // A descriptor of ours without close-on-exec must still not reach the installer.
    int leaked = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 belong to the standard streams, so a fresh descriptor is at least 3, and
    // the later check for exactly {0, 1, 2} can show that this one was not inherited.
    ASSERT_GE(leaked, 3);

    const fs::path folder = home.root() / "cache";
    fs::create_directories(folder);
    const fs::path cached = home.root() / "update-package.bin";
    testing::write_file_bytes(cached, package);
    auto staged = stage_installer(folder, cached, sha256_hex(package));
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged.value().size, package.size());
    Status started = start_installer(staged.value());
    ::close(leaked);
    ASSERT_TRUE(started) << started.error();

    auto seen = wait_for_record(record);
    ASSERT_FALSE(seen.is_null());
    const std::string exe = seen["exe"];
    // The copy lives in a subfolder of the cache folder, so going up twice from the executable
    // reaches folder.
    EXPECT_EQ(fs::path(exe).parent_path().parent_path(), folder);
    EXPECT_EQ(seen["argv"], nlohmann::json({exe, "--install-mode=passive"}));
    EXPECT_EQ(seen["size"], package.size());
    EXPECT_EQ(read_file_bytes(exe), package);
    EXPECT_EQ(seen["fileMode"], 0700);
    EXPECT_EQ(seen["folderMode"], 0700);
    // A session id different from the test's own shows the installer was started in a new session.
    EXPECT_NE(seen["session"], ::getsid(0));
    EXPECT_EQ(seen["descriptors"], nlohmann::json({0, 1, 2}));
}

TEST(Installer, CopiesThatAreNotTheCheckedPackageOrCannotStartAreRemoved) {
    testing::TemporaryHome home;
    const fs::path folder = home.root() / "cache";
    fs::create_directories(folder);
    const fs::path cached = home.root() / "update-package.bin";
    testing::write_file_bytes(cached, "this is no program");

    auto staged = stage_installer(folder, cached, sha256_hex("this is no program"));
    ASSERT_TRUE(staged) << staged.error();
    Status started = start_installer(staged.value());
    ASSERT_FALSE(started);
    // Plain text cannot be executed, so the message carries the system's exec error after its
    // fixed prefix.
    EXPECT_EQ(started.error(), "无法启动更新安装程序：Exec format error");
    EXPECT_TRUE(fs::is_empty(folder)) << "the private copy is removed again";

    // A cached file changed after its hash was taken is never staged.
    EXPECT_EQ(stage_installer(folder, cached, sha256_hex("another program")).error(), "更新缓存校验失败");
    EXPECT_TRUE(fs::is_empty(folder));
    // rfind at position 0 only checks that the message starts with the prefix; the system reason
    // after it varies.
    EXPECT_EQ(stage_installer(home.root() / "missing", cached, sha256_hex("x")).error().rfind("无法写入更新安装程序：", 0),
              0u);
}

TEST(Installer, ContentLengthRules) {
    EXPECT_EQ(parse_content_length("350"), 350u);
    EXPECT_EQ(parse_content_length("+350"), 350u);
    EXPECT_EQ(parse_content_length("0"), 0u);
    // UINT64_MAX itself parses; one more, in the loop below, overflows and is rejected.
    EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
    for (const char* none : {"", "+", "3 50", " 350", "-1", "18446744073709551616", "++1", "35\x01", "1e3"})
        EXPECT_FALSE(parse_content_length(none)) << none;
}

}  // namespace
}  // namespace pellora
