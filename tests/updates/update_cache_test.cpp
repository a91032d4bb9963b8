/*
 * Tests the update cache folder. It holds a package file and a metadata JSON side by side, ".part"
 * files while they are being written, and "installer-" subfolders with private installer copies.
 * The fixture gives each test a temporary home, so update_cache_dir resolves inside it, and
 * files() lists the folder sorted for exact comparisons. The cases cover storing and loading,
 * which leftovers a load clears silently, clears with a report or reports only, strict metadata
 * parsing in object and array form, the check on stored file names, and which installer copies
 * clearing removes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "support/test_home.h"
#include "update_test_support.h"
#include "updates/update_cache.h"
#include "updates/updater.h"

namespace fs = std::filesystem;

namespace pellora {
namespace {

using testing::read_file_bytes;
using testing::write_file_bytes;

const std::string package = "installer bytes\n";

// Only sha256 follows the bytes; the other fields are fixed, so two records built this way compare
// equal.
CachedUpdateMetadata metadata_for(const std::string& bytes, const std::string& version = "0.2.1") {
    return CachedUpdateMetadata{version, "https://127.0.0.1/p", "c2ln", sha256_hex(bytes),
                                "Pellora_" + version + "_x64-setup.exe", "1700000000"};
}

class UpdateCacheTest : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    // Members are built in declaration order, so home exists before this resolves the cache folder
    // inside it.
    fs::path folder = update_cache_dir().value();

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        // A missing folder lists as empty instead of making directory_iterator throw.
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(UpdateCacheTest, FolderLivesInTheDataFolder) {
    EXPECT_EQ(folder, home.data_folder() / "updates");
}

TEST(UpdateCacheHash, Sha256HexIsLowerCaseHex) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UpdateCacheNames, PlainPathComponent) {
    // A drive letter means nothing here: "C:x" is an ordinary name.
    for (const char* good : {"Pellora_0.2.1_x64-setup.exe", "a", "a/", "a//", "a/.", "a\\", "...", "a b", "C:x", "c:"})
        EXPECT_TRUE(is_plain_path_component(good)) << good;
    // Backslash counts as a separator like slash, so any name with two real parts, a leading
    // separator or a ".." part is refused, as are "", "." and "..".
    for (const char* bad : {"", ".", "..", "a\\b", "a/b", "../x", "..\\x", "\\x", "/x", "\\\\server\\share", "a/../b",
                            "a/.."})
        EXPECT_FALSE(is_plain_path_component(bad)) << bad;
}

// Installers run from private copies in the cache folder; clearing removes those of earlier installs, never the
// one running now nor anything else that merely looks alike.
TEST_F(UpdateCacheTest, ClearingRemovesEarlierInstallerCopiesButNotTheRunningOne) {
    // Each copy has the shape clearing looks for: "installer-" plus six characters, holding
    // pellora-installer. The decoys below each differ in one way: a symlink, a plain file, or a
    // longer name with no program inside.
    for (const char* copy : {"installer-a1B2c3", "installer-zzzzzz", "installer-runnin"}) {
        fs::create_directories(folder / copy);
        write_file_bytes(folder / copy / "pellora-installer", "program");
    }
    fs::create_directories(home.root() / "elsewhere");
    fs::create_symlink(home.root() / "elsewhere", folder / "installer-linked");
    write_file_bytes(folder / "installer-plain1", "a file, not a copy");
    fs::create_directories(folder / "installer-longer-name");
    ASSERT_TRUE(testing::cache_package(folder, metadata_for(package), package));

    // The second argument names the running installer, so its folder survives while the metadata
    // and package go.
    ASSERT_TRUE(clear_update_cache(folder, folder / "installer-runnin" / "pellora-installer"));
    EXPECT_EQ(files(), (std::vector<std::string>{"installer-linked", "installer-longer-name", "installer-plain1",
                                                 "installer-runnin"}));
    // The symlink's target is untouched, so clearing does not follow the link.
    EXPECT_TRUE(fs::exists(home.root() / "elsewhere"));

    // Unlike clearing, this spares no running copy, so installer-runnin goes too while the decoys
    // stay.
    remove_installer_copies(folder);
    EXPECT_EQ(files(), (std::vector<std::string>{"installer-linked", "installer-longer-name", "installer-plain1"}));
}

TEST_F(UpdateCacheTest, StoreThenLoadAndReadBack) {
    // Nothing there: a load reports none and creates nothing; a clear succeeds.
    auto empty = load_cached_update(folder);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty.value());
    // Loading an absent cache must not create the folder.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(clear_update_cache(folder));

    const auto metadata = metadata_for(package);
    ASSERT_TRUE(testing::cache_package(folder, metadata, package));
    EXPECT_EQ(files(), (std::vector<std::string>{"metadata.json", "update-package.bin"}));
    // The metadata file is compared byte for byte: fixed field order, two-space indent, no
    // trailing newline.
    EXPECT_EQ(read_file_bytes(folder / "metadata.json"),
              "{\n  \"version\": \"0.2.1\",\n  \"url\": \"https://127.0.0.1/p\",\n  \"signature\": \"c2ln\",\n"
              "  \"sha256\": \"" + metadata.sha256 + "\",\n  \"fileName\": \"Pellora_0.2.1_x64-setup.exe\",\n"
              "  \"downloadedAt\": \"1700000000\"\n}");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // Storing creates the folder as private to its owner.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    auto loaded = load_cached_update(folder);
    ASSERT_TRUE(loaded && loaded.value());
    EXPECT_EQ(*loaded.value(), metadata);
    auto staged = stage_installer(folder, folder / "update-package.bin", metadata.sha256);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(read_file_bytes(staged.value().path), package);
    // Removes the staged copy, so the later files() comparison sees only the two cache files.
    discard_installer(staged.value());

    // A second store replaces both files.
    const std::string newer = "newer installer";
    ASSERT_TRUE(testing::cache_package(folder, metadata_for(newer, "0.3.0"), newer));
    EXPECT_EQ(load_cached_update(folder).value()->version, "0.3.0");
    EXPECT_EQ(read_file_bytes(folder / "update-package.bin"), newer);
    EXPECT_EQ(files(), (std::vector<std::string>{"metadata.json", "update-package.bin"}));
}

TEST_F(UpdateCacheTest, StoreRefusesAnUnsafeNameBeforePuttingAnythingInPlace) {
    auto unsafe = metadata_for(package);
    unsafe.file_name = "../escape";
    // The package already sits in its part file when the name is refused, and nothing has been
    // renamed into place, so only update-package.bin.part remains.
    EXPECT_EQ(testing::cache_package(folder, unsafe, package).error(), "更新缓存文件名不安全");
    EXPECT_EQ(files(), (std::vector<std::string>{"update-package.bin.part"}));
}

TEST_F(UpdateCacheTest, LoadClearsWhatTheRulesSay) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrange;
        std::string expected;                   // empty: none
        std::vector<std::string> files_after;
    };
    const auto metadata_text = [] { return metadata_json_text(metadata_for(package)); };
    // A package alone or stray part files count as no update and are removed silently. Metadata
    // without a package, or a package that fails its hash, is removed and reported. A folder in
    // place of the package, unparseable metadata or an unsafe name is reported and left in place.
    const Case cases[] = {
        {"package without metadata",
         [](const fs::path& f) { write_file_bytes(f / "update-package.bin", package); }, "", {}},
        {"leftover part files",
         [](const fs::path& f) {
             write_file_bytes(f / "update-package.bin.part", "x");
             write_file_bytes(f / "metadata.json.part", "x");
         },
         "", {}},
        {"metadata without package",
         [&](const fs::path& f) { write_file_bytes(f / "metadata.json", metadata_text()); },
         "更新缓存缺少安装包，已清理", {}},
        {"package is a folder",
         [&](const fs::path& f) {
             write_file_bytes(f / "metadata.json", metadata_text());
             fs::create_directory(f / "update-package.bin");
         },
         "Is a directory", {"metadata.json", "update-package.bin"}},
        {"corrupt metadata",
         [](const fs::path& f) {
             write_file_bytes(f / "metadata.json", "{\"version\": 1");
             write_file_bytes(f / "update-package.bin", package);
         },
         "更新缓存元数据损坏：", {"metadata.json", "update-package.bin"}},
        {"hash mismatch",
         [&](const fs::path& f) {
             write_file_bytes(f / "metadata.json", metadata_text());
             write_file_bytes(f / "update-package.bin", "tampered");
         },
         "更新缓存校验失败，已清理", {}},
        {"unsafe file name",
         [](const fs::path& f) {
             auto unsafe = metadata_for(package);
             unsafe.file_name = "..\\..\\evil.exe";
             write_file_bytes(f / "metadata.json", metadata_json_text(unsafe));
             write_file_bytes(f / "update-package.bin", package);
         },
         "更新缓存文件名不安全", {"metadata.json", "update-package.bin"}},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh empty folder, so leftovers from the previous case do not
        // count.
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.arrange(folder);
        auto loaded = load_cached_update(folder);
        if (c.expected.empty()) {
            ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
            EXPECT_FALSE(loaded.value()) << c.name;
        } else {
            ASSERT_FALSE(loaded) << c.name;
            // Only the prefix is compared, since system or parser detail may follow it.
            EXPECT_EQ(loaded.error().substr(0, c.expected.size()), c.expected) << c.name << ": " << loaded.error();
        }
        EXPECT_EQ(files(), c.files_after) << c.name;
    }
}

TEST_F(UpdateCacheTest, StagingAChangedPackageReportsWithoutClearing) {
    const auto metadata = metadata_for(package);
    ASSERT_TRUE(testing::cache_package(folder, metadata, package));
    write_file_bytes(folder / "update-package.bin", "installer bytez\n");
    // Staging checks the hash of the bytes it copies and leaves the cache alone; the next load
    // finds the same mismatch and clears both files.
    EXPECT_EQ(stage_installer(folder, folder / "update-package.bin", metadata.sha256).error(), "更新缓存校验失败");
    EXPECT_EQ(files(), (std::vector<std::string>{"metadata.json", "update-package.bin"}));
    EXPECT_EQ(load_cached_update(folder).error(), "更新缓存校验失败，已清理");
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST(UpdateCacheMetadata, ReadsObjectAndArrayFormsStrictly) {
    const auto metadata = metadata_for(package);
    EXPECT_EQ(parse_metadata_json(metadata_json_text(metadata)).value(), metadata);
    nlohmann::json array = {metadata.version, metadata.url, metadata.signature, metadata.sha256, metadata.file_name,
                            metadata.downloaded_at};
    // The array form gives the six fields in declaration order; whitespace around the document is
    // accepted.
    EXPECT_EQ(parse_metadata_json(" " + array.dump() + "\n").value(), metadata);
    auto extra = nlohmann::json::parse(metadata_json_text(metadata));
    extra["extra"] = {1, 2};
    // Unknown keys are ignored.
    EXPECT_EQ(parse_metadata_json(extra.dump()).value(), metadata);

    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string body = R"("url":"u","signature":"s","sha256":"h","fileName":"f","downloadedAt":"0")";
    // Errors carry a position, so only the part before the column number is matched; any text
    // after a complete document is a syntax error.
    const Case cases[] = {
        {"{" + body + "}", "missing field `version` at line 1 column "},
        {R"({"version":"1","version":"2",)" + body + "}", "duplicate field `version` at line 1 column "},
        {R"(["a","b"])", "invalid length 2, expected struct CachedUpdateMetadata with 6 elements at line 1 column "},
        {R"({"version":1,)" + body + "}", "invalid type: integer `1`, expected a string at line 1 column "},
        {"42", "invalid type: integer `42`, expected struct CachedUpdateMetadata at line 1 column "},
        {metadata_json_text(metadata) + " x", "syntax error"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_metadata_json(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().find(c.expected), std::string::npos) << parsed.error();
    }
}

}  // namespace
}  // namespace pellora
