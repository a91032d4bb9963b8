#include "updates/update_records.h"

#include <limits>

namespace pellora {
namespace {

template <class T>
nlohmann::ordered_json optional_value(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point starting at `i` and its length in bytes; the text is valid UTF-8 (it came from JSON).
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t width = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (i + width > text.size()) return {0xfffd, 1};
    char32_t value = width == 1 ? lead : width == 2 ? (lead & 0x1f) : width == 3 ? (lead & 0x0f) : (lead & 0x07);
    for (std::size_t k = 1; k < width; ++k) value = (value << 6) | (byte(i + k) & 0x3f);
    return {value, width};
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
    json["percent"] = progress.percent ? nlohmann::ordered_json(static_cast<unsigned>(*progress.percent))
                                       : nlohmann::ordered_json(nullptr);
}

std::optional<std::uint8_t> progress_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return std::nullopt;
    constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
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
    app.emit(UPDATE_PROGRESS_EVENT, nlohmann::json::parse(payload.dump()));
}

Result<std::string> required_release_notes(const std::optional<std::string>& notes) {
    std::string_view text = notes ? std::string_view(*notes) : std::string_view{};
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [point, width] = code_point_at(text, begin);
        if (!is_white_space(point)) break;
        begin += width;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        auto [point, width] = code_point_at(text, i);
        i += width;
        if (!is_white_space(point)) end = i;
    }
    if (end == begin) return Error{"更新清单缺少更新说明，请联系发布者"};
    return std::string(text.substr(begin, end - begin));
}

std::string unix_seconds_text(std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    if (since_epoch.count() < 0) return "0";
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

CachedUpdateInfo cached_update_info(const std::optional<CachedUpdateMetadata>& metadata) {
    if (!metadata) return CachedUpdateInfo{};
    return CachedUpdateInfo{true, metadata->version};
}

}  // namespace pellora
