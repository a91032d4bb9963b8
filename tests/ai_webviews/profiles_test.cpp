/*
 * Tests how the site views' profile folders are named, weighed, copied, backed up, removed and
 * prepared. Label and route helpers turn a view label and an optional proxy address into folder
 * names, and cookie-weight rules decide whether a login is carried from a sibling route folder
 * into a new one. Cookie jars are built with CookieJarFile, so each folder's weight is set exactly
 * and read back through cookie_record_bytes. The ProfilePreparation cases run
 * WebviewProfiles::prepare against such folders and check which one it returns, what it copies,
 * and which backup it leaves.
 */
#include "ai_webviews/profiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "ai_webviews/cookie_database.h"
#include "ai_webviews/cookie_jar_fixture.h"
#include "support/test_home.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;
using testing::CookieJarFile;

// Creates the parent folders first, so nested paths such as a Cache file deep in a tree can be
// written in one call.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A route folder whose cookie jar weighs `weight` bytes of records, with a marker file naming it.
void make_route(const fs::path& folder, std::size_t weight, const std::string& marker) {
    // Splits the weight into records of at most 1000 bytes, one per leaf: 2500 gives 1000, 1000
    // and 500.
    std::vector<std::size_t> rows;
    for (std::size_t left = weight; left > 0; left -= std::min<std::size_t>(left, 1000))
        rows.push_back(std::min<std::size_t>(left, 1000));
    std::vector<std::vector<std::size_t>> leaves;
    leaves.reserve(rows.size() + 1);
    for (std::size_t row : rows) leaves.push_back({row});
    // A weight of 0 yields no records, so one empty leaf keeps the jar readable with a weight of
    // 0.
    if (leaves.empty()) leaves.push_back({});
    CookieJarFile::write(folder / cookie_database_name, CookieJarFile::build(leaves));
    write_text(folder / "marker", marker);
    // The cache file lets the preparation cases check that caches are not carried over.
    write_text(folder / "Cache" / "cached", "cache");
}

// The table expects lowercase ASCII, each run of other characters as one hyphen with none at the
// ends, at most 80 characters, and "default" when nothing is left.
TEST(ProfileNames, LabelFoldersAndRouteKeys) {
    const std::pair<std::string, std::string> labels[] = {
        {"ai-chatgpt", "ai-chatgpt"},
        {"AI Kimi!!", "ai-kimi"},
        {"豆包", "default"},
        {"--ai--kimi--", "ai-kimi"},
        {"", "default"},
        {"ai-豆包-x", "ai-x"},
        {std::string(100, 'A'), std::string(80, 'a')},
        {"ai.Qwen_2", "ai-qwen-2"},
    };
    for (const auto& [label, folder] : labels) EXPECT_EQ(profile_label_folder_name(label), folder) << label;

    // An absent, empty or blank address means the direct route; spaces around an address are
    // trimmed before the key is made, and a different address gives a different key.
    const std::pair<std::optional<std::string>, std::string> keys[] = {
        {std::nullopt, "direct"},
        {"", "direct"},
        {"   ", "direct"},
        {"http://127.0.0.1:7890", "proxy-0f5b0379d97219ac"},
        {" http://127.0.0.1:7890 ", "proxy-0f5b0379d97219ac"},
        {"http://127.0.0.1:7891", "proxy-0f5b0479d9721b5f"},
        {"a", "proxy-af63dc4c8601ec8c"},
    };
    for (const auto& [address, key] : keys) EXPECT_EQ(webview_profile_key(address), key) << address.value_or("none");

    // The temporary home makes the profile root resolve below its data folder.
    testing::TemporaryHome home;
    EXPECT_EQ(webview_profile_root("ai-chatgpt").value(), home.data_folder() / "ai-webviews" / "ai-chatgpt");
}

TEST(ProfileNames, ProxyFolderNames) {
    // Only "proxy-" followed by exactly 16 hex digits, in either case, counts as a proxy folder;
    // longer, shorter, non-hex or capitalised names do not.
    const std::pair<std::string, bool> names[] = {
        {"proxy-0123456789abcdef", true},
        {"proxy-0123456789ABCDEF", true},
        {"direct", false},
        {"proxy-0123456789abcdef-migration-1", false},
        {"proxy-0123456789abcdeg", false},
        {"proxy-0123456789abcde", false},
        {"Proxy-0123456789abcdef", false},
    };
    for (const auto& [name, expected] : names) EXPECT_EQ(is_proxy_profile_name(name), expected) << name;
}

// A source lighter than the minimum is never carried. Against a target at the minimum, the source
// must weigh at least the margin more, and a target above the minimum is never replaced.
TEST(CarryOver, DecidesByCookieWeight) {
    constexpr auto minimum = login_cookie_minimum_bytes;
    constexpr auto margin = login_replacement_margin_bytes;
    struct Case {
        std::uint64_t source;
        std::optional<std::uint64_t> target;
        bool carry;
    } cases[] = {
        {0, std::nullopt, false},  // an empty jar is never a login
        {minimum - 1, std::nullopt, false},
        {minimum, std::nullopt, true},
        {minimum, 0, true},
        {minimum + margin, minimum, true},
        {minimum + margin - 1, minimum, false},
        {100 * minimum, minimum + 1, false},  // a target with a real login is never replaced
    };
    for (const auto& example : cases)
        EXPECT_EQ(should_carry_over(example.source, example.target), example.carry)
            << example.source << " over " << example.target.value_or(-1);

    // The heaviest candidate wins and a tie goes to the later one, so index 1 and not 0; an empty
    // list picks nothing.
    std::vector<CarryOverCandidate> heavier_last = {{"a", 40000}, {"b", 50000}};
    EXPECT_EQ(pick_carry_over_source(heavier_last), 1u);
    std::vector<CarryOverCandidate> tie = {{"a", 50000}, {"b", 50000}, {"c", 10}};
    EXPECT_EQ(pick_carry_over_source(tie), 1u);
    EXPECT_EQ(pick_carry_over_source({}), std::nullopt);
}

// The weight is the sum of the records over all leaves, for example 100, 200, 300 and 50 giving
// 650. Another table name, a file that is not SQLite, one cut to two pages, or a missing file
// gives no weight.
TEST(CookieDatabase, CountsTheBytesOfCookieRecords) {
    testing::TemporaryHome home;
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::uint64_t> weight;
    } cases[] = {
        {"empty", CookieJarFile::build({{}}), 0},
        {"one-leaf", CookieJarFile::build({{100, 200}}), 300},
        {"interior", CookieJarFile::build({{100}, {200, 300}, {50}}), 650},
        {"other-table", CookieJarFile::build({{100}}, "other"), std::nullopt},
        {"not-sqlite", std::string(8192, 'x'), std::nullopt},
        {"truncated", CookieJarFile::build({{100}, {200}}).substr(0, 2 * CookieJarFile::page_size), std::nullopt},
    };
    for (const auto& example : cases) {
        fs::path file = home.root() / example.name;
        CookieJarFile::write(file, example.bytes);
        EXPECT_EQ(cookie_record_bytes(file), example.weight) << example.name;
    }
    EXPECT_EQ(cookie_record_bytes(home.root() / "missing"), std::nullopt);
}

// The tag and a count are appended, starting at 1 and passing any name already taken by a folder
// or a file, so 1 and 2 taken gives 3.
TEST(ProfileFiles, BackupPathsCountUpFromOne) {
    testing::TemporaryHome home;
    fs::path base = home.root() / "proxy-0123456789abcdef";
    EXPECT_EQ(free_backup_path(base, "migration"), home.root() / "proxy-0123456789abcdef-migration-1");
    fs::create_directories(home.root() / "proxy-0123456789abcdef-migration-1");
    write_text(home.root() / "proxy-0123456789abcdef-migration-2", "taken");
    EXPECT_EQ(free_backup_path(base, "migration"), home.root() / "proxy-0123456789abcdef-migration-3");
    EXPECT_EQ(free_backup_path(base, "pre-migration-backup"),
              home.root() / "proxy-0123456789abcdef-pre-migration-backup-1");
    // A bare relative base is placed in ".", and a base whose name holds byte 0xff is named
    // "proxy-profile" instead.
    EXPECT_EQ(free_backup_path("proxy-x", "migration"), fs::path(".") / "proxy-x-migration-1");
    EXPECT_EQ(free_backup_path(home.root() / "bad\xff", "migration"), home.root() / "proxy-profile-migration-1");
}

// Folders named Cache, files ending in -shm and symbolic links are left out. A file named Cache, a
// folder ending in -shm and the -wal log are kept, and a file already in the copy is overwritten.
TEST(ProfileFiles, CopyLeavesOutCachesSharedMemoryAndLinks) {
    testing::TemporaryHome home;
    fs::path source = home.root() / "source", copy = home.root() / "copy";
    write_text(source / "Cache" / "WebKitCache" / "inside", "skipped");
    write_text(source / "localstorage" / "site.localstorage", "database");
    write_text(source / "localstorage" / "site.localstorage-wal", "log");
    write_text(source / "localstorage" / "site.localstorage-shm", "index");
    write_text(source / "nested" / "Cache", "a file named Cache");
    write_text(source / "nested" / "x-shm" / "kept", "folder named like an index");
    write_text(source / "storage" / "data", "kept");
    fs::create_symlink(source / "storage", source / "link");
    write_text(copy / "storage" / "data", "old");

    ASSERT_TRUE(copy_profile_tree(source, copy));
    for (const char* skipped : {"Cache", "localstorage/site.localstorage-shm", "link"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(copy / skipped))) << skipped;
    EXPECT_EQ(read_text(copy / "localstorage" / "site.localstorage"), "database");
    EXPECT_EQ(read_text(copy / "localstorage" / "site.localstorage-wal"), "log");
    EXPECT_EQ(read_text(copy / "nested" / "Cache"), "a file named Cache");
    EXPECT_EQ(read_text(copy / "nested" / "x-shm" / "kept"), "folder named like an index");
    EXPECT_EQ(read_text(copy / "storage" / "data"), "kept");
    EXPECT_FALSE(copy_profile_tree(home.root() / "missing", home.root() / "copy2"));
}

// Everything under the root goes except the kept route and folders the callback reports in use,
// including stray files, links and migration backups.
TEST(ProfileFiles, RemovalKeepsTheRouteAndFoldersInUse) {
    testing::TemporaryHome home;
    fs::path root = home.root() / "ai-kimi";
    for (const char* name :
         {"direct", "proxy-0123456789abcdef", "proxy-1111111111111111", "proxy-0123456789abcdef-migration-1"})
        write_text(root / name / "marker", name);
    write_text(root / "stray-file", "");
    fs::create_symlink(home.root(), root / "link");

    fs::path keep = root / "proxy-0123456789abcdef", live = root / "proxy-1111111111111111";
    ASSERT_TRUE(remove_webview_profile(root, keep, [&](const fs::path& folder) { return folder == live; }));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(root)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"proxy-0123456789abcdef", "proxy-1111111111111111"}));
    EXPECT_TRUE(fs::exists(home.root() / ".config"));  // the link went, not what it pointed to

    // A missing root counts as removed, and a null callback is accepted.
    EXPECT_TRUE(remove_webview_profile(home.root() / "no-such-root", keep, nullptr));
}

// Members start in declaration order, so the temporary home must come before root and target,
// which resolve below it.
class ProfilePreparation : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    const std::string address = "http://127.0.0.1:7890";
    fs::path root = webview_profile_root("ai-kimi").value();
    fs::path target = root / webview_profile_key(address);
    FolderInUse nothing_in_use = [](const fs::path&) { return false; };
    WebviewProfiles profiles;
};

// The direct folder is returned as it stands. A proxy sibling below the login minimum is not
// copied, so the target folder is never made.
TEST_F(ProfilePreparation, DirectRoutesAndLightSourcesCarryNothing) {
    make_route(root / "direct", 5000, "direct");
    EXPECT_EQ(profiles.prepare("ai-kimi", std::nullopt, nothing_in_use).value(), root / "direct");
    EXPECT_EQ(profiles.prepare("ai-kimi", "  ", nothing_in_use).value(), root / "direct");
    make_route(root / "proxy-0123456789abcdef", login_cookie_minimum_bytes - 1, "light");
    EXPECT_EQ(profiles.prepare("ai-kimi", address, nothing_in_use).value(), target);
    EXPECT_FALSE(fs::exists(target));  // the direct folder is never a source, the light one too light
}

// Both sibling proxy folders qualify and the heavier, with upper-case hex, is copied. The
// migration backup is skipped though heavier, the cache is left out, and the new folder is private
// to its owner.
TEST_F(ProfilePreparation, NewRouteTakesTheHeaviestSiblingLogin) {
    make_route(root / "proxy-0123456789abcdef", 1500, "lighter");
    make_route(root / "proxy-0123456789ABCDEF", 2000, "heavier");
    make_route(root / "proxy-0123456789abcdef-migration-1", 9000, "never a source");

    EXPECT_EQ(profiles.prepare("ai-kimi", " " + address + " ", nothing_in_use).value(), target);
    EXPECT_EQ(read_text(target / "marker"), "heavier");
    EXPECT_EQ(login_cookie_size(target), 2000u);
    EXPECT_FALSE(fs::exists(target / "Cache"));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The 100-byte target loses to the 2000-byte source, and its old contents survive in the first
// pre-migration backup.
TEST_F(ProfilePreparation, LightTargetIsReplacedAndKeptAsBackup) {
    make_route(target, 100, "old target");
    make_route(root / "proxy-0123456789abcdef", 2000, "source");
    EXPECT_EQ(profiles.prepare("ai-kimi", address, nothing_in_use).value(), target);
    EXPECT_EQ(read_text(target / "marker"), "source");
    EXPECT_EQ(read_text(fs::path(target.string() + "-pre-migration-backup-1") / "marker"), "old target");
}

// A target above the minimum keeps its login. A target reported in use stays untouched, even when
// empty, and gets no backup.
TEST_F(ProfilePreparation, RealLoginsAndLiveFoldersStayUntouched) {
    make_route(target, login_cookie_minimum_bytes + 1, "real login");
    make_route(root / "proxy-0123456789abcdef", 50000, "source");
    (void)profiles.prepare("ai-kimi", address, nothing_in_use);
    EXPECT_EQ(read_text(target / "marker"), "real login");

    make_route(target, 0, "live, empty");
    (void)profiles.prepare("ai-kimi", address, [&](const fs::path& folder) { return folder == target; });
    EXPECT_EQ(read_text(target / "marker"), "live, empty");
    EXPECT_FALSE(fs::exists(target.string() + "-pre-migration-backup-1"));
}

}  // namespace
}  // namespace pellora
