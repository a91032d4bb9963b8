/*
 * Recovers what it can from a config document the strict reader refused. Bytes that are not UTF-8
 * become DAMAGE_MARK, and the text is parsed leniently into a tree. Each top-level key the
 * defaults know is tested by putting its value into the default document and running the strict
 * parser on it. A refused array keeps the entries that pass alone, and a refused object keeps the
 * fields that pass. Labels of what was lost are collected, and the combined document must pass the
 * strict parser once more.
 */
#include "config/settings_repair.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "config/app_config_json.h"
#include "platform/utf8_text.h"

namespace pellora {
namespace {

using Json = nlohmann::ordered_json;

// Put where a byte that is not UTF-8 stood: a noncharacter no settings text holds, so the value it lands in is
// known to be damaged, while the document around it can still be read.
constexpr std::string_view DAMAGE_MARK = "\xEF\xBF\xBF";
// As deep as the strict reader goes.
constexpr int DEEPEST_NESTING = 128;

std::string mark_broken_bytes(std::string_view document) {
    std::string marked;
    marked.reserve(document.size());
    // Each invalid sequence becomes one mark, and the scan advances by the length decode_utf8_at
    // reports for it.
    for (std::size_t at = 0; at < document.size();) {
        const DecodedCodePoint decoded = decode_utf8_at(document, at);
        if (decoded.valid) {
            marked.append(document.substr(at, decoded.length));
        } else {
            marked += DAMAGE_MARK;
        }
        at += decoded.length;
    }
    return marked;
}

// Keys are searched as well as values, since a broken byte can land in either.
bool holds_damage_mark(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().find(DAMAGE_MARK) != std::string::npos;
    if (value.is_array())
        for (const Json& element : value)
            if (holds_damage_mark(element)) return true;
    if (value.is_object())
        for (const auto& [key, member] : value.items())
            if (key.find(DAMAGE_MARK) != std::string::npos || holds_damage_mark(member)) return true;
    return false;
}

std::optional<Json> lenient_tree(std::string_view document) {
    try {
        Json tree = Json::parse(
            document,
            [](int depth, Json::parse_event_t, Json&) {
                if (depth > DEEPEST_NESTING) throw std::runtime_error("too deep");
                return true;
            },
            /*allow_exceptions=*/false, /*ignore_comments=*/false);
        // With exceptions off, a syntax error yields a discarded value, which is not an object and
        // so gives no tree.
        if (!tree.is_object()) return std::nullopt;
        return tree;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the strict reader accepts `value` under `key` in a document that is otherwise the defaults.
bool accepted(const Json& defaults, const std::string& key, const Json& value) {
    if (holds_damage_mark(value)) return false;
    // Each trial copies the whole default document, so one test costs a full dump and a strict
    // parse.
    Json trial = defaults;
    trial[key] = value;
    return parse_app_config(trial.dump(), StoredNodes::Kept).ok();
}

}  // namespace

std::string settings_key_label(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> labels{{
        {"firstRunCompleted", "首次使用标记"},
        {"subscriptionUrl", "订阅地址"},
        {"proxyUpdatedAt", "节点更新时间"},
        {"bootstrapUrl", "引导地址"},
        {"nodes", "节点"},
        {"currentNode", "当前节点"},
        {"mihomoRoute", "代理端口"},
        {"window", "窗口位置和大小"},
        {"currentSite", "当前站点"},
        {"aiOrder", "站点顺序"},
        {"usageEvents", "使用记录"},
        {"shortcut", "全局快捷键"},
        {"opacity", "透明度"},
        {"autostart", "开机自启"},
        {"darkMode", "深色模式"},
    }};
    for (const auto& [name, label] : labels)
        if (name == key) return std::string(label);
    // A key with no label is shown as it is.
    return std::string(key);
}

std::optional<RepairedConfig> repair_app_config(std::string_view document) {
    auto tree = lenient_tree(mark_broken_bytes(document));
    if (!tree) return std::nullopt;
    AppConfig defaults_config = default_config();
    auto defaults_text = write_app_config_pretty(defaults_config);
    if (!defaults_text) return std::nullopt;
    const Json defaults = Json::parse(defaults_text.value());
    Json kept = defaults;
    RepairedConfig repaired;
    for (const auto& [key, value] : tree->items()) {
        if (!defaults.contains(key)) continue;  // unknown keys are skipped by the reader as well
        if (accepted(defaults, key, value)) {
            kept[key] = value;
            continue;
        }
        std::size_t dropped = 0;
        if (value.is_array()) {
            Json entries = Json::array();
            for (const Json& entry : value) {
                // Each entry is judged as a one-element array. Of three nodes with one failing,
                // two are kept, and the label gets the count 1 appended.
                if (accepted(defaults, key, Json::array({entry})))
                    entries.push_back(entry);
                else
                    ++dropped;
            }
            kept[key] = std::move(entries);
        } else if (value.is_object() && defaults[key].is_object()) {
            Json record = defaults[key];
            // Fields are added one at a time onto the default record, each judged together with
            // the fields accepted before it.
            for (const auto& [field, member] : value.items()) {
                Json trial = record;
                trial[field] = member;
                if (accepted(defaults, key, trial))
                    record = std::move(trial);
                else
                    ++dropped;
            }
            kept[key] = std::move(record);
        } else {
            // A refused value of any other shape leaves the default in place and counts as one
            // loss without a count in its label.
            dropped = 1;
        }
        if (dropped == 0) continue;
        std::string label = settings_key_label(key);
        if (value.is_array()) label += "（" + std::to_string(dropped) + " 项）";
        repaired.unreadable.push_back(std::move(label));
    }
    // If the combined document still fails, the whole repair returns none.
    auto config = parse_app_config(kept.dump(), StoredNodes::Kept);
    if (!config) return std::nullopt;
    repaired.config = std::move(config).value();
    return repaired;
}

}  // namespace pellora
