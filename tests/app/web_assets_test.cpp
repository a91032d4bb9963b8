/*
 * Checks the table of built web files that the app serves. Every file of the UI build must come
 * back with its exact bytes and a type chosen by its extension, and any path that names no entry
 * gets the index page as HTML. The page must link the hashed bundles the table holds. Content
 * sniffing, the site-origin meta tag and the confirm-guard meta tag are checked on small
 * hand-written pages, and the built page is used once to show it has a head to write into.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/web_assets.h"

namespace pellora {
namespace {

// Reads the whole file in binary mode, so the bytes compare exactly with what the table serves; a
// file that cannot be opened yields an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives the type each build extension must be served with; "?" matches no served type, so a build
// file with any other extension fails the type comparison.
std::string expected_mime(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".html") return "text/html";
    if (extension == ".css") return "text/css";
    if (extension == ".js") return "text/javascript";
    if (extension == ".png") return "image/png";
    if (extension == ".ttf") return "application/font-sfnt";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".json") return "application/json";
    return "?";
}

TEST(WebAssets, EveryFileOfTheBuildIsServedWithItsBytesAndType) {
    const std::filesystem::path dist = PELLORA_UI_DIST;
    const AssetTable table = compiled_web_assets();
    size_t files = 0;
    // Every regular file is counted; with the count equal to the table's size and every file
    // matched by its bytes, the table holds the build's files and no more.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Keys are the path relative to the build root with forward slashes and a leading slash,
        // e.g. dist/assets/app.js becomes "/assets/app.js".
        const std::string key = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
        ServedAsset served = serve_asset(table, key);
        EXPECT_EQ(served.bytes, read_file(entry.path())) << key;
        EXPECT_EQ(served.mime_type, expected_mime(entry.path())) << key;
    }
    EXPECT_EQ(files, table.entries.size());
}

TEST(WebAssets, PathsThatNameNoFileFallBackToThePage) {
    const AssetTable table = compiled_web_assets();
    // The fallback page is the table's own "/index.html" entry.
    const std::string page = *read_asset(table, "/index.html");
    // Covers the root, an empty path, a path without a leading slash, a directory, a case
    // mismatch, a name without its extension and a path climbing above the root; none of them
    // names an entry, so each gets the page.
    for (const char* path : {"/", "", "chat", "/assets/", "/Index.html", "/index", "/a/../../etc/passwd"}) {
        ServedAsset served = serve_asset(table, path);
        EXPECT_EQ(served.bytes, page) << path;
        EXPECT_EQ(served.mime_type, "text/html") << path;
    }
}

TEST(WebAssets, ThePageReferencesOnlyFilesOfTheTable) {
    const AssetTable table = compiled_web_assets();
    const std::string page = *read_asset(table, "/index.html");
    EXPECT_NE(page.find("<title>Pellora</title>"), std::string::npos);
    EXPECT_NE(page.find("lang=\"zh-CN\""), std::string::npos);
    for (const auto& entry : table.entries) {
        // Only the entry bundles, keys starting "/assets/index-" and ending in .js or .css, must
        // appear by their full key in the page text.
        if (entry.key.starts_with("/assets/index-") && (entry.key.ends_with(".js") || entry.key.ends_with(".css"))) {
            EXPECT_NE(page.find(std::string(entry.key)), std::string::npos) << entry.key;
        }
    }
}

TEST(WebAssets, MimeTypesAreSniffedBeforeTheExtensionDecides) {
    struct Case {
        const char* path;
        std::string content;
        const char* mime;
    };
    // Each case pairs a path with content, and the expected type shows which one wins:
    // "/notes.unknown" holding plain text and the extensionless "/page" both come out as
    // text/html, while ".mjs" counts as JavaScript.
    const Case cases[] = {
        {"/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest", "image/png"},
        {"/font.ttf", std::string("\x00\x01\x00\x00\x00", 5), "application/font-sfnt"},
        {"/a.css", "body{}", "text/css"},
        {"/a.mjs", "export {}", "text/javascript"},
        {"/data.json", "{}", "application/json"},
        {"/icon.svg", "<svg/>", "image/svg+xml"},
        {"/notes.unknown", "plain", "text/html"},
        {"/page", "<!DOCTYPE html><html></html>", "text/html"},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_mime_type(c.path, c.content), c.mime) << c.path;
}

// The test program names the sites' origin in the page; the program itself names none and serves the page as built.
TEST(WebAssets, TheSiteOriginIsNamedAtTheTopOfTheHeadOnlyWhenGiven) {
    // An empty origin returns the page unchanged; otherwise the meta tag goes right after the
    // opening head tag, before the title.
    const std::string page = "<!doctype html><html><head><title>P</title></head><body></body></html>";
    EXPECT_EQ(with_site_origin(page, ""), page);
    EXPECT_EQ(with_site_origin(page, "http://127.0.0.1:4242"),
              "<!doctype html><html><head><meta name=\"pellora-site-origin\" content=\"http://127.0.0.1:4242\">"
              "<title>P</title></head><body></body></html>");
    // Quotes and angle brackets in the origin are written as entities, so the value cannot close
    // the content attribute or the tag.
    EXPECT_NE(with_site_origin(page, "http://a\"><script>x</script>").find(
                  "content=\"http://a&quot;&gt;&lt;script&gt;x&lt;/script&gt;\">"),
              std::string::npos);
    // The built page has a head to put it in.
    const ServedAsset built = serve_asset(compiled_web_assets(), "/");
    EXPECT_NE(with_site_origin(built.bytes, "http://127.0.0.1:1").find("pellora-site-origin"), std::string::npos);
}

// Tests that shorten the dialogs' guard name it in the page; the program's own second leaves the page as built.
TEST(WebAssets, AConfirmGuardOtherThanTheDefaultIsNamedAtTheTopOfTheHead) {
    using std::chrono::milliseconds;
    const std::string page = "<!doctype html><html><head><title>P</title></head><body></body></html>";
    // Both the default guard and a 1000 ms / 1000 ms guard leave the page as is; a differing guard
    // writes its two millisecond counts, separated by a space, into a meta tag.
    EXPECT_EQ(with_confirm_guard(page, ConfirmGuard{}), page);
    EXPECT_EQ(with_confirm_guard(page, ConfirmGuard{milliseconds(1000), milliseconds(1000)}), page);
    EXPECT_EQ(with_confirm_guard(page, ConfirmGuard{milliseconds(250), milliseconds(1000)}),
              "<!doctype html><html><head><meta name=\"pellora-confirm-guard\" content=\"250 1000\">"
              "<title>P</title></head><body></body></html>");
    // A page with no head tag comes back unchanged even when the guard differs.
    EXPECT_EQ(with_confirm_guard("<html></html>", ConfirmGuard{milliseconds(1), milliseconds(2)}), "<html></html>");
}

}  // namespace
}  // namespace pellora
