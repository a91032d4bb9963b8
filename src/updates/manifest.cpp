/*
 * Turns an update manifest's JSON text into an UpdateRelease. It reads the document strictly,
 * requires a semantic "version", and checks the optional "notes" and "pub_date" (the date is
 * rewritten by release_date_text). It returns none unless that version is newer than the running
 * one. Only after that does it look up this build's platform entry, which must give an https "url"
 * and a "signature". Manifest faults carry the manifest_error lead; the missing-platform error and
 * the address-check errors have their own texts.
 */
#include "updates/manifest.h"

#include "codec/strict_json_reader.h"
#include "platform/http_client.h"
#include "platform/json_errors.h"
#include "updates/version.h"

namespace pellora {
namespace {

using Kind = JsonDocumentValue::Kind;

// Puts one common lead before each manifest fault's reason, so every such error reads the same way
// up front.
std::string manifest_error(std::string_view reason) { return "更新清单无效：" + std::string(reason); }

// Linear scan that returns the first member with that name, or null when there is none; the
// pointer points into `object` and lives only as long as it does.
const JsonDocumentValue* member(const JsonDocumentValue& object, std::string_view key) {
    for (const auto& [name, value] : object.members) {
        if (name == key) return &value;
    }
    return nullptr;
}

// A string member, none for a missing or null one; anything else is an error.
Result<std::optional<std::string>> optional_text(const JsonDocumentValue& object, std::string_view key) {
    const JsonDocumentValue* value = member(object, key);
    // A missing key and an explicit null are treated alike: both give an empty optional, not an
    // error.
    if (value == nullptr || value->kind == Kind::Null) return std::optional<std::string>{};
    if (value->kind != Kind::String)
        return Error{manifest_error(std::string(key) + "：" + invalid_type_message(value->describe(), "a string"))};
    return std::optional<std::string>(value->text);
}

// A missing or null member fails with the missing-field message; a member of the wrong type keeps
// optional_text's type error.
Result<std::string> required_text(const JsonDocumentValue& object, std::string_view key) {
    auto text = optional_text(object, key);
    RETURN_IF_ERROR(text);
    if (!text.value()) return Error{manifest_error(missing_field_message(key))};
    return std::move(*text.value());
}

// Reads exactly `count` decimal digits at `position` and moves past them only on success; e.g.
// "2025-06" with count 4 gives 2025 and position 4. On failure `value` may hold a partial number,
// but `position` is unchanged.
bool read_digits(std::string_view text, std::size_t& position, std::size_t count, int& value) {
    if (position + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[position + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    position += count;
    return true;
}

// Consumes one character if it is any of `choices`; at the end of the text it fails without
// moving.
bool expect(std::string_view text, std::size_t& position, std::string_view choices) {
    if (position >= text.size() || choices.find(text[position]) == std::string_view::npos) return false;
    ++position;
    return true;
}

// Gregorian leap rule: 2024 and 2000 give 29 for February, 1900 gives 28. `month` must be 1–12;
// the caller's && chain checks the range before this is reached.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Pads only 0–9 with a leading zero; larger values are not cut.
std::string two_digits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

// Chosen at compile time from the target architecture; any other target gets "linux-unknown".
std::string update_platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

// A scheme that cannot be parsed and a scheme other than "https" give two different messages, both
// naming the address text.
Status require_https_url(std::string_view url) {
    const std::string text(url);
    auto scheme = parsed_url_scheme(text);
    if (!scheme) return Error{"更新地址无效：" + scheme.error()};
    if (scheme.value() != "https") return Error{"更新地址必须使用 HTTPS：" + text};
    return {};
}

// The time stamp is added by with_time_stamp; this only adapts the argument types.
Result<std::string> update_endpoint_url(std::string_view endpoint, std::chrono::system_clock::time_point now) {
    return with_time_stamp(std::string(endpoint), now);
}

Result<std::string> release_date_text(std::string_view text) {
    std::size_t position = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Each field has a fixed number of digits, and the date and time may be split by "T", "t" or a
    // space; the && chain stops at the first mismatch.
    bool ok = read_digits(text, position, 4, year) && expect(text, position, "-") &&
              read_digits(text, position, 2, month) && expect(text, position, "-") &&
              read_digits(text, position, 2, day) && expect(text, position, "Tt ") &&
              read_digits(text, position, 2, hour) && expect(text, position, ":") &&
              read_digits(text, position, 2, minute) && expect(text, position, ":") &&
              read_digits(text, position, 2, second);
    // With no fraction the output still carries ".0".
    std::string nanoseconds = "0";
    if (ok && position < text.size() && text[position] == '.') {
        ++position;
        std::string digits;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') digits += text[position++];
        // A "." with no digits after it is rejected. All-zero digits such as ".000" are trimmed to
        // the single "0" below.
        ok = !digits.empty();
        digits.resize(9, '0');  // finer than nanoseconds is cut off
        std::size_t last = digits.find_last_not_of('0');
        nanoseconds = last == std::string::npos ? "0" : digits.substr(0, last + 1);
    }
    std::string offset;
    // "Z" or "z" is written as the zero offset "+00:00:00".
    if (ok && position < text.size() && (text[position] == 'Z' || text[position] == 'z')) {
        ++position;
        offset = "+00:00:00";
    } else if (ok && position < text.size() && (text[position] == '+' || text[position] == '-')) {
        const bool negative = text[position] == '-';
        ++position;
        int offset_hours = 0, offset_minutes = 0;
        ok = read_digits(text, position, 2, offset_hours) && expect(text, position, ":") &&
             read_digits(text, position, 2, offset_minutes) && offset_hours <= 23 && offset_minutes <= 59;
        // "-00:00" is written as "+00:00:00", so a zero offset has only one spelling.
        const bool zero = offset_hours == 0 && offset_minutes == 0;
        offset = std::string(negative && !zero ? "-" : "+") + two_digits(offset_hours) + ":" +
                 two_digits(offset_minutes) + ":00";
    } else {
        // The offset is required; a time without one is not RFC 3339.
        ok = false;
    }
    // Every character must be used, and the calendar ranges hold; a seconds value of 60 is
    // rejected.
    ok = ok && position == text.size() && month >= 1 && month <= 12 && day >= 1 &&
         day <= days_in_month(year, month) && hour <= 23 && minute <= 59 && second <= 59;
    if (!ok) return Error{manifest_error("发布时间不是 RFC 3339 时间：" + std::string(text))};
    // Four digits were read for the year, so "0045" becomes 45 here and is padded back to "0045".
    std::string year_text = std::to_string(year);
    year_text.insert(0, 4 - std::min<std::size_t>(4, year_text.size()), '0');
    return year_text + "-" + two_digits(month) + "-" + two_digits(day) + " " + std::to_string(hour) + ":" +
           two_digits(minute) + ":" + two_digits(second) + "." + nanoseconds + " " + offset;
}

// Version, notes and date are all checked before the newer-version test, so a malformed pub_date
// fails even when no update would be offered.
Result<std::optional<UpdateRelease>> read_update_manifest(std::string_view body, std::string_view running_version) {
    auto document = read_strict_json(body);
    if (!document) return Error{manifest_error(document.error())};
    const JsonDocumentValue& root = document.value();
    if (root.kind != Kind::Object) return Error{manifest_error(invalid_type_message(root.describe(), "an object"))};

    auto version = required_text(root, "version");
    RETURN_IF_ERROR(version);
    if (!parse_semantic_version(version.value()))
        return Error{manifest_error("版本号不是语义化版本：" + version.value())};
    auto notes = optional_text(root, "notes");
    RETURN_IF_ERROR(notes);
    auto published = optional_text(root, "pub_date");
    RETURN_IF_ERROR(published);
    std::optional<std::string> date;
    if (published.value()) {
        auto rendered = release_date_text(*published.value());
        RETURN_IF_ERROR(rendered);
        date = std::move(rendered).value();
    }
    // An equal or older version ends here with none, and the platform entries are never looked at.
    if (!is_newer_version(version.value(), running_version)) return std::optional<UpdateRelease>{};

    const std::string platform = update_platform_key();
    const JsonDocumentValue* platforms = member(root, "platforms");
    // A "platforms" value that is not an object is treated the same as a missing one.
    const JsonDocumentValue* entry =
        platforms != nullptr && platforms->kind == Kind::Object ? member(*platforms, platform) : nullptr;
    if (entry == nullptr || entry->kind != Kind::Object)
        return Error{"更新清单没有本平台（" + platform + "）的安装包"};
    auto url = required_text(*entry, "url");
    RETURN_IF_ERROR(url);
    RETURN_IF_ERROR(require_https_url(url.value()));
    auto signature = required_text(*entry, "signature");
    RETURN_IF_ERROR(signature);

    // current_version records the running version that the newer-version test was made against.
    return std::optional<UpdateRelease>(UpdateRelease{std::move(version).value(), std::string(running_version),
                                                      std::move(notes).value(), std::move(date),
                                                      std::move(url).value(), std::move(signature).value()});
}

}  // namespace pellora
