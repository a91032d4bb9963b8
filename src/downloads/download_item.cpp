/*
 * Converts download records to and from the history file and event JSON. write_item writes the ten
 * keys in a fixed order plus pageMade when set; download_item_json gives the same ten without it.
 * Reading parses strictly, then read_item takes each element either as an object or as a
 * positional ten-element array. read_history_records keeps every record that reads and flags any
 * loss; parse_history_text keeps nothing unless all of them read.
 */
#include "downloads/download_item.h"

#include <array>
#include <atomic>
#include <chrono>

#include "codec/json_text_writer.h"
#include "codec/strict_json_reader.h"
#include "platform/utf8_text.h"

namespace pellora {
namespace {

// Index equals the DownloadStatus value; both directions cast through it, so the order must match
// the enum's 0 to 4.
constexpr std::array<std::string_view, 5> STATUS_TEXTS = {"queued", "downloading", "completed", "failed", "cancelled"};

// One counter for the whole process; fetch_add gives each caller a distinct number even within one
// millisecond.
std::atomic<std::uint64_t> id_counter{0};

void write_item(JsonTextWriter& writer, const DownloadItem& item) {
    writer.begin_object();
    writer.key("id");
    writer.string(item.id);
    writer.key("fileName");
    writer.string(item.file_name);
    writer.key("path");
    writer.string(item.path);
    writer.key("sourceLabel");
    writer.string(item.source_label);
    writer.key("status");
    writer.string(download_status_text(item.status));
    writer.key("receivedBytes");
    writer.unsigned_integer(item.received_bytes);
    writer.key("totalBytes");
    // An absent value is written as null rather than left out.
    if (item.total_bytes)
        writer.unsigned_integer(*item.total_bytes);
    else
        writer.null();
    writer.key("createdAt");
    writer.unsigned_integer(item.created_at);
    writer.key("completedAt");
    if (item.completed_at)
        writer.unsigned_integer(*item.completed_at);
    else
        writer.null();
    writer.key("error");
    if (item.error)
        writer.string(*item.error);
    else
        writer.null();
    // Written only when set, so the file stays what older versions read and write.
    if (item.page_made) {
        writer.key("pageMade");
        writer.boolean(true);
    }
    writer.end_object();
}

// Reading: each field reader answers false on any fault.
using Value = JsonDocumentValue;

bool read_text(const Value& value, std::string& out) {
    if (value.kind != Value::Kind::String) return false;
    out = value.text;
    return true;
}

bool read_unsigned(const Value& value, std::uint64_t& out) {
    if (value.kind != Value::Kind::Unsigned) return false;
    out = value.unsigned_number;
    return true;
}

bool read_optional_unsigned(const Value& value, std::optional<std::uint64_t>& out) {
    // A null clears the field; the comma expression then yields true.
    if (value.kind == Value::Kind::Null) return out.reset(), true;
    std::uint64_t number = 0;
    if (!read_unsigned(value, number)) return false;
    out = number;
    return true;
}

bool read_optional_text(const Value& value, std::optional<std::string>& out) {
    if (value.kind == Value::Kind::Null) return out.reset(), true;
    std::string text;
    if (!read_text(value, text)) return false;
    out = std::move(text);
    return true;
}

// A text outside the five, such as "paused", fails the whole record.
bool read_status(const Value& value, DownloadStatus& out) {
    if (value.kind != Value::Kind::String) return false;
    for (std::size_t i = 0; i < STATUS_TEXTS.size(); ++i) {
        if (value.text == STATUS_TEXTS[i]) {
            out = static_cast<DownloadStatus>(i);
            return true;
        }
    }
    return false;
}

// Position i is both the array form's element index and read_field's case, in write_item's order;
// the three trailing optional ones sit at 6, 8 and 9.
constexpr std::array<std::string_view, 10> KEYS = {"id",          "fileName",      "path",       "sourceLabel",
                                                   "status",      "receivedBytes", "totalBytes", "createdAt",
                                                   "completedAt", "error"};

bool read_field(std::size_t index, const Value& value, DownloadItem& item) {
    switch (index) {
        case 0: return read_text(value, item.id);
        case 1: return read_text(value, item.file_name);
        case 2: return read_text(value, item.path);
        case 3: return read_text(value, item.source_label);
        case 4: return read_status(value, item.status);
        case 5: return read_unsigned(value, item.received_bytes);
        case 6: return read_optional_unsigned(value, item.total_bytes);
        case 7: return read_unsigned(value, item.created_at);
        case 8: return read_optional_unsigned(value, item.completed_at);
        case 9: return read_optional_text(value, item.error);
    }
    // An index past the ten fails.
    return false;
}

// Files a page made itself: kept with the record so that a restart does not forget it. Older files lack it.
constexpr std::string_view PAGE_MADE_KEY = "pageMade";

bool read_item(const Value& value, DownloadItem& item) {
    // The array form is positional: exactly ten elements, the optional fields given as null, and
    // no pageMade.
    if (value.kind == Value::Kind::Array) {
        if (value.elements.size() != KEYS.size()) return false;
        for (std::size_t i = 0; i < KEYS.size(); ++i) {
            if (!read_field(i, value.elements[i], item)) return false;
        }
        return true;
    }
    if (value.kind != Value::Kind::Object) return false;
    std::array<bool, 10> seen{};
    bool page_made_seen = false;
    // Unknown keys are passed over; a known key seen twice fails the record.
    for (const auto& [key, member] : value.members) {
        if (key == PAGE_MADE_KEY) {
            if (page_made_seen || member.kind != Value::Kind::Boolean) return false;
            page_made_seen = true;
            item.page_made = member.boolean;
            continue;
        }
        for (std::size_t i = 0; i < KEYS.size(); ++i) {
            if (key != KEYS[i]) continue;
            if (seen[i] || !read_field(i, member, item)) return false;
            seen[i] = true;
        }
    }
    // totalBytes, completedAt and error may be left out; every other key is required.
    for (std::size_t i : {0, 1, 2, 3, 4, 5, 7}) {
        if (!seen[i]) return false;
    }
    return true;
}

}  // namespace

std::string_view download_status_text(DownloadStatus status) { return STATUS_TEXTS[static_cast<std::size_t>(status)]; }

std::uint64_t now_ms() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock before 1970 gives a negative count, clamped to 0.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string next_download_id() {
    std::uint64_t number = id_counter.fetch_add(1);
    // Example: the eighth call gives "<ms>-7", unique within the process even for two calls in one
    // millisecond.
    return std::to_string(now_ms()) + "-" + std::to_string(number);
}

DownloadItem new_download_item(const std::string& source_label, const std::filesystem::path& target) {
    DownloadItem item;
    item.id = next_download_id();
    std::string name = target.filename().string();
    // An empty name (a target ending in a separator) or one that is not UTF-8 gets the fallback;
    // path keeps the target as it is.
    item.file_name = (name.empty() || !is_valid_utf8(name)) ? FALLBACK_DOWNLOAD_NAME : name;
    item.path = target.string();
    item.source_label = source_label;
    item.created_at = now_ms();
    return item;
}

// Built by assignment into ordered_json, so the keys come out in insertion order.
nlohmann::ordered_json download_item_json(const DownloadItem& item) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = item.id;
    json["fileName"] = item.file_name;
    json["path"] = item.path;
    json["sourceLabel"] = item.source_label;
    json["status"] = download_status_text(item.status);
    json["receivedBytes"] = item.received_bytes;
    json["totalBytes"] = item.total_bytes ? nlohmann::ordered_json(*item.total_bytes) : nullptr;
    json["createdAt"] = item.created_at;
    json["completedAt"] = item.completed_at ? nlohmann::ordered_json(*item.completed_at) : nullptr;
    json["error"] = item.error ? nlohmann::ordered_json(*item.error) : nullptr;
    return json;
}

nlohmann::ordered_json download_list_json(const std::vector<DownloadItem>& items) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : items) list.push_back(download_item_json(item));
    return list;
}

std::string history_file_text(const std::vector<DownloadItem>& items) {
    JsonTextWriter writer(true);
    writer.begin_array();
    for (const auto& item : items) write_item(writer, item);
    writer.end_array();
    return writer.take();
}

std::vector<DownloadItem> parse_history_text(std::string_view document) {
    HistoryReading reading = read_history_records(document);
    // A single faulty record empties the whole list.
    if (!reading.complete) return {};
    return std::move(reading.items);
}

HistoryReading read_history_records(std::string_view document) {
    auto parsed = read_strict_json(document);
    // Not JSON, or not an array: an empty reading with complete left false.
    if (!parsed || parsed->kind != Value::Kind::Array) return {};
    HistoryReading reading;
    reading.complete = true;
    reading.items.reserve(parsed->elements.size());
    for (const auto& element : parsed->elements) {
        DownloadItem item;
        // A faulty element is dropped whole; fields it filled before failing are lost with the
        // local item.
        if (!read_item(element, item)) {
            reading.complete = false;
            continue;
        }
        reading.items.push_back(std::move(item));
    }
    return reading;
}

}  // namespace pellora
