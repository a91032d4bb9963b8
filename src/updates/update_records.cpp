/*
 * Turns update state into the JSON that the web UI receives, and derives the small values in it:
 * the whole download percent, the required release notes and the download time text.
 * make_update_progress builds a progress record, which emit_update_progress serializes through the
 * to_json overloads here and sends as an event. cached_update_info reduces cache metadata to the
 * downloaded flag and the version.
 */
#include "updates/update_records.h"

#include <limits>

#include "platform/utf8_text.h"

namespace pellora {
namespace {

template <class T>
nlohmann::ordered_json optional_value(const std::optional<T>& value) {
    // An empty optional becomes JSON null, so each key is present in every object these overloads
    // write.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const UpdateCheckResult& result) {
    json = nlohmann::ordered_json::object();
    json["available"] = result.available;
    json["currentVersion"] = result.current_version;
    json["version"] = optional_value(result.version);
    json["notes"] = optional_value(result.notes);
    json["date"] = optional_value(result.date);
}

void to_json(nlohmann::ordered_json& json, const CachedUpdateInfo& info) {
    json = nlohmann::ordered_json::object();
    json["downloaded"] = info.downloaded;
    json["version"] = optional_value(info.version);
}

void to_json(nlohmann::ordered_json& json, const UpdateProgress& progress) {
    json = nlohmann::ordered_json::object();
    json["phase"] = progress.phase;
    json["downloaded"] = progress.downloaded;
    json["total"] = optional_value(progress.total);
    // The percent is widened to unsigned before it becomes JSON; an absent one is null.
    json["percent"] = progress.percent ? nlohmann::ordered_json(static_cast<unsigned>(*progress.percent))
                                       : nlohmann::ordered_json(nullptr);
}

std::optional<std::uint8_t> progress_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return std::nullopt;
    constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    // Multiplying before dividing keeps the whole percent exact, and a count above max/100 would
    // overflow, so it saturates instead. For 50 of 200 bytes the product is 5000 and 5000 / 200
    // gives 25; a saturated product divided by any total is capped at 100 below.
    const std::uint64_t product = downloaded > limit / 100 ? limit : downloaded * 100;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(100, product / *total));
}

UpdateProgress make_update_progress(std::string_view phase, std::uint64_t downloaded,
                                    std::optional<std::uint64_t> total) {
    return UpdateProgress{std::string(phase), downloaded, total, progress_percent(downloaded, total)};
}

void emit_update_progress(AppHandle& app, std::string_view phase, std::uint64_t downloaded,
                          std::optional<std::uint64_t> total) {
    nlohmann::ordered_json payload = make_update_progress(phase, downloaded, total);
    // The payload reaches emit as a plain nlohmann::json, rebuilt from the ordered object's text.
    app.emit(UPDATE_PROGRESS_EVENT, nlohmann::json::parse(payload.dump()));
}

Result<std::string> required_release_notes(const std::optional<std::string>& notes) {
    std::string_view text = trim_white_space(notes ? std::string_view(*notes) : std::string_view{});
    if (text.empty()) return Error{"更新清单缺少更新说明，请联系发布者"};
    return std::string(text);
}

std::string unix_seconds_text(std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    // A negative count means a clock before 1970; otherwise the cast to seconds drops the
    // fraction.
    if (since_epoch.count() < 0) return "0";
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

CachedUpdateInfo cached_update_info(const std::optional<CachedUpdateMetadata>& metadata) {
    if (!metadata) return CachedUpdateInfo{};
    return CachedUpdateInfo{true, metadata->version};
}

}  // namespace pellora
