#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_handle.h"
#include "platform/native_events.h"
#include "platform/result.h"
#include "updates/update_cache.h"

namespace pellora {

inline constexpr const char* UPDATE_PROGRESS_EVENT = app_update_progress_event.data();

struct UpdateCheckResult {
    bool available = false;
    std::string current_version;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
};

struct CachedUpdateInfo {
    bool downloaded = false;
    std::optional<std::string> version;
};

struct UpdateProgress {
    std::string phase;  // "downloading", "downloaded" or "preparing"
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::uint8_t> percent;
};

// Fixed key order, absent values as null. Ordered JSON only: a plain nlohmann::json would sort the keys.
void to_json(nlohmann::ordered_json& json, const UpdateCheckResult& result);
void to_json(nlohmann::ordered_json& json, const CachedUpdateInfo& info);
void to_json(nlohmann::ordered_json& json, const UpdateProgress& progress);

// Whole percent of `total` (saturating, rounded down, at most 100); none unless a total above 0 is known.
std::optional<std::uint8_t> progress_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total);
UpdateProgress make_update_progress(std::string_view phase, std::uint64_t downloaded,
                                    std::optional<std::uint64_t> total);
// Sends "app-update-progress" to the web UI; a failure to deliver is ignored. Safe from any thread.
void emit_update_progress(AppHandle& app, std::string_view phase, std::uint64_t downloaded,
                          std::optional<std::uint64_t> total);

// The notes without Unicode white space at both ends, or "更新清单缺少更新说明，请联系发布者" when nothing is left.
Result<std::string> required_release_notes(const std::optional<std::string>& notes);

// Whole seconds since 1970 in decimal; "0" for a clock before 1970.
std::string unix_seconds_text(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

CachedUpdateInfo cached_update_info(const std::optional<CachedUpdateMetadata>& metadata);

}  // namespace pellora
