#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// Queued and Downloading are unfinished; the other three are final.
enum class DownloadStatus : std::uint8_t { Queued = 0, Downloading = 1, Completed = 2, Failed = 3, Cancelled = 4 };

std::string_view download_status_text(DownloadStatus status);
inline bool is_finished(DownloadStatus status) { return static_cast<std::uint8_t>(status) >= 2; }

// One download as the list, the history file and the events show it.
struct DownloadItem {
    std::string id;
    std::string file_name;
    std::string path;
    std::string source_label;
    DownloadStatus status = DownloadStatus::Queued;
    std::uint64_t received_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    std::uint64_t created_at = 0;
    std::optional<std::uint64_t> completed_at;
    std::optional<std::string> error;
    // A file a page made itself (blob:, data:). The history file keeps it; the list and events do not show it.
    bool page_made = false;

    bool operator==(const DownloadItem&) const = default;
};

// Keeps at most this many records, newest first.
inline constexpr std::size_t MAX_DOWNLOAD_RECORDS = 120;
inline constexpr const char* FALLBACK_DOWNLOAD_NAME = "Pellora 下载文件";
inline constexpr const char* INTERRUPTED_TEXT = "软件上次退出时下载中断";

// Unix milliseconds; 0 for a clock set before 1970. Safe from any thread.
std::uint64_t now_ms();
// "<now_ms>-<n>" with n from one process-wide counter starting at 0. Safe from any thread.
std::string next_download_id();

// A queued record for a download into `target`.
DownloadItem new_download_item(const std::string& source_label, const std::filesystem::path& target);

// The ten keys in their fixed order, without `page_made` (ordered JSON keeps it; integers stay unsigned).
nlohmann::ordered_json download_item_json(const DownloadItem& item);
nlohmann::ordered_json download_list_json(const std::vector<DownloadItem>& items);

// The history file's layout: a pretty JSON array, "[]" when empty, no final line break.
std::string history_file_text(const std::vector<DownloadItem>& items);

// Reads a history document; any fault anywhere gives an empty list.
std::vector<DownloadItem> parse_history_text(std::string_view document);

// What a history document still holds: every record that reads on its own, and whether that was all of it
// (false for a document with a faulty record, or one that is no JSON list at all).
struct HistoryReading {
    std::vector<DownloadItem> items;
    bool complete = false;
};
HistoryReading read_history_records(std::string_view document);

}  // namespace pellora
