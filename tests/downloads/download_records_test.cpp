/*
 * Checks how DownloadItem records are written to and read from history text and to the per-item
 * JSON. history_file_text writes a pretty array with a fixed key order, parse_history_text reads
 * it back, and the round trip must give equal items. download_item_json is the object form that
 * leaves out the page_made mark. Reading takes keyed objects or positional arrays but drops the
 * whole document when any record is malformed, while next_download_id and new_download_item make
 * fresh queued records.
 */
#include <gtest/gtest.h>

#include "downloads/download_item.h"

namespace pellora {
namespace {

// Every field carries an edge value: quotes and non-ASCII text in names and path, more received
// than total, a null completion time and control characters in the error.
DownloadItem sample_item() {
    DownloadItem item;
    item.id = "1700000000000-3";
    item.file_name = "报告 \"q\".pdf";
    item.path = "/home/u/Downloads/报告 \"q\".pdf";
    item.source_label = "ai-kimi";
    item.status = DownloadStatus::Completed;
    // The largest 64-bit unsigned value must be written digit for digit, not rounded through a
    // double.
    item.received_bytes = 18446744073709551615ull;
    item.total_bytes = 10;
    item.created_at = 1700000000000;
    item.completed_at = std::nullopt;
    item.error = "a\tb\x01";
    return item;
}

TEST(DownloadRecords, HistoryLayoutIsPrettyOrderedAndExact) {
    // An empty list is written as "[]" with no newlines.
    EXPECT_EQ(history_file_text({}), "[]");
    EXPECT_EQ(history_file_text({sample_item(), sample_item()}),
              "[\n"
              "  {\n"
              "    \"id\": \"1700000000000-3\",\n"
              "    \"fileName\": \"报告 \\\"q\\\".pdf\",\n"
              "    \"path\": \"/home/u/Downloads/报告 \\\"q\\\".pdf\",\n"
              "    \"sourceLabel\": \"ai-kimi\",\n"
              "    \"status\": \"completed\",\n"
              "    \"receivedBytes\": 18446744073709551615,\n"
              "    \"totalBytes\": 10,\n"
              "    \"createdAt\": 1700000000000,\n"
              "    \"completedAt\": null,\n"
              "    \"error\": \"a\\tb\\u0001\"\n"
              "  },\n"
              "  {\n"
              "    \"id\": \"1700000000000-3\",\n"
              "    \"fileName\": \"报告 \\\"q\\\".pdf\",\n"
              "    \"path\": \"/home/u/Downloads/报告 \\\"q\\\".pdf\",\n"
              "    \"sourceLabel\": \"ai-kimi\",\n"
              "    \"status\": \"completed\",\n"
              "    \"receivedBytes\": 18446744073709551615,\n"
              "    \"totalBytes\": 10,\n"
              "    \"createdAt\": 1700000000000,\n"
              "    \"completedAt\": null,\n"
              "    \"error\": \"a\\tb\\u0001\"\n"
              "  }\n"
              "]");
    EXPECT_EQ(download_item_json(sample_item()).dump(),
              "{\"id\":\"1700000000000-3\",\"fileName\":\"报告 \\\"q\\\".pdf\",\"path\":\"/home/u/Downloads/报告 "
              "\\\"q\\\".pdf\",\"sourceLabel\":\"ai-kimi\",\"status\":\"completed\",\"receivedBytes\":"
              "18446744073709551615,\"totalBytes\":10,\"createdAt\":1700000000000,\"completedAt\":null,\"error\":"
              "\"a\\tb\\u0001\"}");
}

TEST(DownloadRecords, HistoryReadsBackWhatItWrites) {
    std::vector<DownloadItem> items = {sample_item()};
    items[0].completed_at = 5;
    items[0].error.reset();
    // Setting completed_at and clearing error covers the other state of both optionals.
    EXPECT_EQ(parse_history_text(history_file_text(items)), items);
    // A file a page made itself stays marked after a restart; the list the web UI gets does not show it.
    items.push_back(sample_item());
    // page_made survives the history round trip, yet the JSON of an item with the mark equals the
    // JSON of one without it.
    items[1].page_made = true;
    EXPECT_EQ(parse_history_text(history_file_text(items)), items);
    EXPECT_EQ(download_item_json(items[1]), download_item_json(sample_item()));
}

TEST(DownloadRecords, ReadingIsAllOrNothing) {
    const std::string base =
        R"("id":"1-0","fileName":"a","path":"/d/a","sourceLabel":"ai-qwen","receivedBytes":0,"createdAt":1)";
    struct Case {
        std::string document;
        std::size_t records;
    };
    // A positional array needs all ten values; nine drop it. Any record failing drops every
    // record: a status spelled "Queued", a second record missing fields, a repeated key, a
    // negative size, a fractional time, a non-boolean pageMade, or text after the array. Unknown
    // keys with nested values and trailing white space are accepted.
    const Case cases[] = {
        {"[{" + base + R"(,"status":"queued"}])", 1},
        {"[{" + base +
             R"(,"status":"failed","extra":[1,{"x":2}]}] )"
             "\n\t\r",
         1},
        {R"([["1-0","a","/d/a","ai-qwen","cancelled",0,null,1,null,null]])", 1},
        {"[{" + base + R"(,"status":"Queued"}])", 0},
        {"[{" + base + R"(,"status":"queued"},{"id":"x"}])", 0},
        {"[{" + base + R"(,"status":"queued","status":"queued"}])", 0},
        {"[{" + base + R"(,"status":"queued","totalBytes":-1}])", 0},
        {"[{" + base + R"(,"status":"queued","completedAt":1.5}])", 0},
        {R"([["1-0","a","/d/a","ai-qwen","cancelled",0,null,1,null]])", 0},
        {"[{" + base + R"(,"status":"queued"}] x)", 0},
        {"[{" + base + R"(,"status":"completed","pageMade":true}])", 1},
        {"[{" + base + R"(,"status":"completed","pageMade":1}])", 0},
        {"[{" + base + R"(,"status":"completed","pageMade":true,"pageMade":false}])", 0},
        {"{}", 0},
        {"not json", 0},
    };
    // The document is printed with a failure so the failing row can be found.
    for (const auto& test : cases) EXPECT_EQ(parse_history_text(test.document).size(), test.records) << test.document;

    auto read = parse_history_text("[{" + base + R"(,"status":"queued","unknown":true}])");
    ASSERT_EQ(read.size(), 1u);
    // Keys that are missing read back as nullopt rather than zero or empty.
    EXPECT_EQ(read[0].total_bytes, std::nullopt);
    EXPECT_EQ(read[0].completed_at, std::nullopt);
    EXPECT_EQ(read[0].error, std::nullopt);
    // Written before files were marked: not one a page made, and written back without the mark.
    EXPECT_FALSE(read[0].page_made);
    // An unset mark is not written, a null total is still written as null, and unknown keys read
    // in are not written back.
    EXPECT_EQ(history_file_text(read).find("pageMade"), std::string::npos);
    EXPECT_NE(history_file_text(read).find("\"totalBytes\": null"), std::string::npos);
    EXPECT_EQ(history_file_text(read).find("unknown"), std::string::npos);
}

TEST(DownloadRecords, IdsShareOneCounterAndNewItemsAreQueued) {
    // Both ids come from one counter: the number after the first '-' rises by exactly one between
    // the two calls.
    std::string first = next_download_id(), second = next_download_id();
    auto number = [](const std::string& id) { return std::stoull(id.substr(id.find('-') + 1)); };
    EXPECT_EQ(number(second), number(first) + 1);
    EXPECT_NE(first, second);

    // The file name is taken from the last part of the given path, and the record starts queued.
    DownloadItem item = new_download_item("ai-chatgpt", "/tmp/x/a.zip");
    EXPECT_EQ(item.file_name, "a.zip");
    EXPECT_EQ(item.path, "/tmp/x/a.zip");
    EXPECT_EQ(item.status, DownloadStatus::Queued);
    // The creation time is taken at the call, so it is larger than the sample's fixed value.
    EXPECT_GT(item.created_at, 1700000000000u);
    // A file name holding an invalid byte gives the fallback name here, not a replacement
    // character.
    EXPECT_EQ(new_download_item("ai-chatgpt", "/tmp/x/\xff.zip").file_name, FALLBACK_DOWNLOAD_NAME);
}

}  // namespace
}  // namespace pellora
