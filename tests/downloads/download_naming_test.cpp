/*
 * Checks the download naming rules through three calls: sanitize_file_name turns any text into a
 * usable file name, unique_target_path picks a free path in a folder, and
 * suggested_download_file_name chooses between a proposed name and the address. The tables pin
 * exact outputs for separators, control characters, percent-escaped dots, leading dots, white
 * space and length cuts. The collision checks use a temporary home with real files and links, so
 * each call sees what the lines before it wrote.
 */
#include "downloads/download_naming.h"

#include <gtest/gtest.h>

#include "downloads/download_item.h"
#include "downloads_test_support.h"
#include "support/test_home.h"

namespace pellora {
namespace {

// Concatenates times copies of piece to build names over the limits; repeat("中", 200) is 600
// bytes.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(DownloadNaming, SanitisingTable) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Rows cover separators and reserved characters turned to '_', names left with nothing usable
    // falling back to FALLBACK_DOWNLOAD_NAME, escaped slashes and backslashes treated as
    // separators while escaped dots and a lone '%' stay, control bytes replaced, an invalid byte
    // becoming U+FFFD, and any leading dots and Unicode spaces removed so the name is never
    // hidden.
    const Case cases[] = {
        {"  report?.pdf. .", "report_.pdf"},
        {"a\"*/:<>?\\|b", "a_________b"},
        {". . ..", FALLBACK_DOWNLOAD_NAME},
        {"", FALLBACK_DOWNLOAD_NAME},
        {"\u3000名字.txt\u00a0", "名字.txt"},
        {"../x", "_x"},
        {"..", FALLBACK_DOWNLOAD_NAME},
        {"%2e%2e%2fx", "%2e%2e_x"},
        {"%2E%2E%5Cx", "%2E%2E_x"},
        {"%2e%2e", FALLBACK_DOWNLOAD_NAME},
        {"%2e", FALLBACK_DOWNLOAD_NAME},
        {"a%2", "a%2"},
        {"100%.txt", "100%.txt"},
        {"tab\there\nnul" + std::string(1, '\0') + "\x7f\u0085end", "tab_here_nul___end"},
        {"bad\xff"
         "byte",
         "bad\uFFFDbyte"},
        // A name never comes out hidden, whatever white space the engine left in front of the dot.
        {".bash_profile", "bash_profile"},
        {"\u00a0.bash_profile", "bash_profile"},
        {"\u2029.bashrc", "bashrc"},
        {"\u202f. .profile", "profile"},
        {"\ufeff.ssh\ufeff", "ssh"},
        {"name\u00a0.", "name"},
        {"%2e%2e%2f.x", "%2e%2e_.x"},
    };
    // The input is printed with a failure so the failing row can be found.
    for (const auto& test : cases) EXPECT_EQ(sanitize_file_name(test.input), test.expected) << test.input;

    // Cut to 180 characters, then to the byte limit at a character boundary.
    EXPECT_EQ(sanitize_file_name(repeat("中", 200)), repeat("中", MAX_FILE_NAME_BYTES / 3));
    EXPECT_EQ(sanitize_file_name(repeat("a", 200)), repeat("a", 180));
    // 155 characters are under the 180-character cut, so only the byte limit applies, and it falls
    // inside the run of 2-byte "é".
    std::string long_name = sanitize_file_name(repeat("é", 150) + repeat("a", 5));  // 300 + 5 bytes
    EXPECT_LE(long_name.size(), MAX_FILE_NAME_BYTES);
    EXPECT_EQ(long_name, repeat("é", MAX_FILE_NAME_BYTES / 2));
    // The kept name plus the widest numbering " (9999)" and the partial-file suffix must still fit
    // in 255 bytes.
    EXPECT_LE(long_name.size() + std::string(" (9999)").size() + std::string(PART_FILE_SUFFIX).size(), 255u);
    // What the cut leaves at the end is trimmed as well.
    EXPECT_EQ(sanitize_file_name(repeat("a", 178) + " . tail"), repeat("a", 178));
}

TEST(DownloadNaming, CollisionsAreNumberedBeforeTheExtension) {
    testing::TemporaryHome home;
    const auto folder = home.root() / "Downloads";
    std::filesystem::create_directories(folder);
    // The last argument lists paths already held by records; it is empty here.
    EXPECT_EQ(unique_target_path(folder, "a.zip", {}), folder / "a.zip");
    testing::write_file(folder / "a.zip", "x");
    // The number goes between the stem and the extension.
    EXPECT_EQ(unique_target_path(folder, "a.zip", {}), folder / "a (1).zip");
    testing::write_file(folder / "a (1).zip", "x");
    EXPECT_EQ(unique_target_path(folder, "a.zip", {}), folder / "a (2).zip");

    // A partial file, a record's path (even of a deleted file) and a dangling link all count as taken.
    testing::write_file(folder / "b.pdf.pellora.part", "x");
    // b.pdf counts as taken because its partial file, the name plus PART_FILE_SUFFIX, exists.
    EXPECT_EQ(unique_target_path(folder, "b.pdf", {}), folder / "b (1).pdf");
    EXPECT_EQ(unique_target_path(folder, "c.pdf", {folder / "c.pdf"}), folder / "c (1).pdf");
    std::filesystem::create_symlink(home.root() / "elsewhere", folder / "d.txt");
    EXPECT_EQ(unique_target_path(folder, "d.txt", {}), folder / "d (1).txt");

    // A target may never be another download's partial file, nor have one as its own partial file.
    EXPECT_EQ(unique_target_path(folder, "e.zip.pellora.part", {folder / "e.zip"}), folder / "e.zip.pellora (1).part");
    EXPECT_EQ(unique_target_path(folder, "f.zip", {folder / "f.zip.pellora.part"}), folder / "f (1).zip");

    // With no extension, or only a leading dot as in ".env", the number goes at the end.
    EXPECT_EQ(unique_target_path(folder, "README", {folder / "README"}), folder / "README (1)");
    EXPECT_EQ(unique_target_path(folder, ".env", {folder / ".env"}), folder / ".env (1)");
}

TEST(DownloadNaming, SuggestedNames) {
    struct Case {
        std::string url;
        std::string proposed;
        std::string expected;
    };
    const Case cases[] = {
        {"https://h/x/file.zip?q=1#f", "/dl/chart.png", "/dl/chart.png"},
        {"https://h/x/file.zip?q=1#f", "", "file.zip"},
        {"https://h/x/%E6%8A%A5.zip", "/dl/  ", "%E6%8A%A5.zip"},
        {"https://h/x/", "", FALLBACK_DOWNLOAD_NAME},
        {"https://h", "", FALLBACK_DOWNLOAD_NAME},
        {"blob:https://h/1234-5678", "", FALLBACK_DOWNLOAD_NAME},
        {"data:text/plain,hello", "", FALLBACK_DOWNLOAD_NAME},
    };
    for (const auto& test : cases) {
        // An expected value starting with '/' is reduced to its last part, the same way the
        // proposed name loses its folder.
        std::string expected =
            test.expected.front() == '/' ? std::filesystem::path(test.expected).filename().string() : test.expected;
        EXPECT_EQ(suggested_download_file_name(test.url, test.proposed), expected) << test.url;
    }
}

}  // namespace
}  // namespace pellora
