/*
 * Checks the update record and manifest helpers against fixed inputs. It covers the percent math,
 * the JSON key order of each record, trimming of release notes, and the second and millisecond
 * timestamps. It also covers the release-date text and how read_update_manifest turns a body plus
 * the running version into no release, a release or an error message.
 */
#include <gtest/gtest.h>

#include "updates/manifest.h"
#include "updates/update_records.h"

namespace pellora {
namespace {

// The percent is downloaded times 100 over total, rounded down and capped at 100: 50 of 200 gives
// 25, 199 of 200 gives 99 (19900 / 200 = 99.5), and 300 of 200 gives 100. A zero or unknown total
// gives no percent.
TEST(UpdateRecords, ProgressPercentTable) {
    struct Case {
        std::uint64_t downloaded;
        std::optional<std::uint64_t> total;
        std::optional<std::uint8_t> percent;
    };
    const Case cases[] = {
        {50, 200, 25}, {199, 200, 99}, {300, 200, 100}, {0, 0, std::nullopt}, {5, std::nullopt, std::nullopt},
        // The product saturates instead of overflowing, so huge counts read low rather than wrap.
        {UINT64_MAX, UINT64_MAX, 1}, {UINT64_MAX / 2, UINT64_MAX, 1}, {UINT64_MAX / 100, UINT64_MAX / 100, 100},
    };
    // Traced through the saturation: UINT64_MAX / 100 * 100 still fits, so that case reads exactly
    // 100, while the first two cases cap the product at UINT64_MAX and divide down to 1.
    for (const auto& c : cases) EXPECT_EQ(progress_percent(c.downloaded, c.total), c.percent) << c.downloaded;

    // The percent is null when total is zero and 100 when downloaded equals total.
    EXPECT_EQ(nlohmann::ordered_json(make_update_progress("downloading", 0, 0)).dump(),
              R"({"phase":"downloading","downloaded":0,"total":0,"percent":null})");
    EXPECT_EQ(nlohmann::ordered_json(make_update_progress("preparing", 7, 7)).dump(),
              R"({"phase":"preparing","downloaded":7,"total":7,"percent":100})");
}

TEST(UpdateRecords, RecordsInTheirKeyOrder) {
    // ordered_json keeps each record's own key order, so these strings check order as well as
    // values, and empty optionals appear as null rather than being left out.
    EXPECT_EQ(nlohmann::ordered_json(UpdateCheckResult{false, "0.2.0", {}, {}, {}}).dump(),
              R"({"available":false,"currentVersion":"0.2.0","version":null,"notes":null,"date":null})");
    EXPECT_EQ(nlohmann::ordered_json(CachedUpdateInfo{}).dump(), R"({"downloaded":false,"version":null})");
    // Only the version shows in the result, which reports downloaded as true.
    CachedUpdateMetadata metadata{"0.3.0-beta.1", "u", "s", "h", "f", "0"};
    EXPECT_EQ(nlohmann::ordered_json(cached_update_info(metadata)).dump(),
              R"({"downloaded":true,"version":"0.3.0-beta.1"})");
}

TEST(UpdateRecords, ReleaseNotesAreTrimmedAndRequired) {
    // Only leading and trailing whitespace goes; the newline and two spaces inside the notes stay.
    EXPECT_EQ(required_release_notes(std::string(" 修复\n  若干问题\n")).value(), "修复\n  若干问题");
    // Unicode spaces count too: the ideographic space, the no-break space and the paragraph
    // separator are all trimmed.
    EXPECT_EQ(required_release_notes(std::string("\u3000\u00a0新版\u2029")).value(), "新版");
    for (const std::optional<std::string>& blank : {std::optional<std::string>{}, std::optional<std::string>(""),
                                                    std::optional<std::string>(" \n\t\r\n \u3000")}) {
        EXPECT_EQ(required_release_notes(blank).error(), "更新清单缺少更新说明，请联系发布者");
    }
}

TEST(UpdateRecords, UnixSecondsText) {
    using namespace std::chrono;
    // Milliseconds are truncated to whole seconds (900 ms gives 0, 1700000000999 ms gives
    // 1700000000), and times before the epoch read as 0.
    EXPECT_EQ(unix_seconds_text(system_clock::time_point(milliseconds(900))), "0");
    EXPECT_EQ(unix_seconds_text(system_clock::time_point(milliseconds(-5000))), "0");
    EXPECT_EQ(unix_seconds_text(system_clock::time_point(milliseconds(1700000000999))), "1700000000");
}

TEST(UpdateManifest, StampsTheEndpoint) {
    using namespace std::chrono;
    const std::string endpoint = "https://127.0.0.1:4443/update/latest.json";
    // The _ts parameter is in milliseconds, so requests one millisecond apart never share a URL; a
    // time before the epoch stamps 0, and an existing query is extended with & instead of a second
    // ?.
    EXPECT_EQ(update_endpoint_url(endpoint, system_clock::time_point(milliseconds(1700000000123))).value(),
              endpoint + "?_ts=1700000000123");
    EXPECT_EQ(update_endpoint_url(endpoint, system_clock::time_point(milliseconds(-1))).value(), endpoint + "?_ts=0");
    EXPECT_NE(update_endpoint_url(endpoint, system_clock::time_point(milliseconds(1))).value(),
              update_endpoint_url(endpoint, system_clock::time_point(milliseconds(2))).value());
    EXPECT_EQ(update_endpoint_url("https://h/x?a=1", system_clock::time_point(milliseconds(5))).value(),
              "https://h/x?a=1&_ts=5");
    EXPECT_FALSE(update_endpoint_url("not a url", system_clock::now()));
}

TEST(UpdateManifest, DateText) {
    // The hour loses its leading zero and the fraction its trailing zeros, keeping at least one
    // digit, and the offset gains seconds: .120+08:00 becomes .12 +08:00:00.
    EXPECT_EQ(release_date_text("2025-06-01T08:05:09.120+08:00").value(), "2025-06-01 8:05:09.12 +08:00:00");
    EXPECT_EQ(release_date_text("2025-06-01T12:30:00Z").value(), "2025-06-01 12:30:00.0 +00:00:00");
    EXPECT_EQ(release_date_text("2025-01-02T03:04:05Z").value(), "2025-01-02 3:04:05.0 +00:00:00");
    EXPECT_EQ(release_date_text("2024-02-29T23:59:59.000000001-05:30").value(),
              "2024-02-29 23:59:59.000000001 -05:30:00");
    // Rejected: a date without time, 30 February, hour 24, a time without offset, a dot with no
    // fraction digits, and free text.
    for (const char* bad : {"2025-06-01", "2025-02-30T00:00:00Z", "2025-06-01T24:00:00Z", "2025-06-01T08:05:09",
                            "2025-06-01T08:05:09.Z", "yesterday"}) {
        EXPECT_FALSE(release_date_text(bad)) << bad;
    }
}

TEST(UpdateManifest, ReadsOurFormat) {
    const std::string key = update_platform_key();
    auto manifest = [&](const std::string& version, const std::string& extra = "",
                        const std::string& url = "https://127.0.0.1/p/Pellora-0.2.1") {
        return R"({"version":")" + version + R"(","notes":" 说明 ","pub_date":"2025-01-02T03:04:05Z")" + extra +
               R"(,"platforms":{")" + key + R"(":{"url":")" + url + R"(","signature":"c2ln"}}})";
    };
    auto release = read_update_manifest(manifest("0.2.1"), "0.2.0");
    ASSERT_TRUE(release && release.value()) << (release ? "none" : release.error());
    EXPECT_EQ(release.value()->version, "0.2.1");
    EXPECT_EQ(release.value()->current_version, "0.2.0");
    EXPECT_EQ(release.value()->notes, " 说明 ");
    EXPECT_EQ(release.value()->date, "2025-01-02 3:04:05.0 +00:00:00");
    EXPECT_EQ(release.value()->download_url, "https://127.0.0.1/p/Pellora-0.2.1");
    EXPECT_EQ(release.value()->signature, "c2ln");

    // An equal or older version reads as no release, not an error, even when the manifest has no
    // platforms at all; compare the 0.3.0 case below, where the same missing platforms is an
    // error.
    EXPECT_FALSE(read_update_manifest(manifest("0.2.0"), "0.2.0").value());
    EXPECT_FALSE(read_update_manifest(manifest("0.1.0"), "0.2.0").value());
    EXPECT_FALSE(read_update_manifest(R"({"version":"0.1.0"})", "0.2.0").value());

    struct Case {
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"not json", "更新清单无效："},
        {"[]", "更新清单无效：invalid type: sequence, expected an object"},
        {R"({"notes":"x"})", "更新清单无效：missing field `version`"},
        {manifest("v0.3.0"), "更新清单无效：版本号不是语义化版本：v0.3.0"},
        {R"({"version":"0.3.0","notes":"x"})", "更新清单没有本平台（" + key + "）的安装包"},
        {manifest("0.3.0", "", "http://127.0.0.1/p"), "更新地址必须使用 HTTPS：http://127.0.0.1/p"},
        {R"({"version":"0.3.0","pub_date":"soon"})", "更新清单无效：发布时间不是 RFC 3339 时间：soon"},
        {R"({"version":"0.3.0","notes":5})", "更新清单无效：notes：invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        auto read = read_update_manifest(c.body, "0.2.0");
        ASSERT_FALSE(read) << c.body;
        // Only the start of each message is compared, since the text after it, such as the
        // parser's own detail for "not json", is not pinned.
        EXPECT_EQ(read.error().substr(0, c.expected.size()), c.expected) << read.error();
    }
}

}  // namespace
}  // namespace pellora
