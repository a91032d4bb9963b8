#include "shell/startup_frame.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "config/app_config_json.h"
#include "platform/atomic_file.h"
#include "platform/file_reading.h"
#include "platform/user_folders.h"

namespace pellora {
namespace {

// The page's root as the build writes it; the kept frame goes between these two.
constexpr std::string_view empty_root = "<div id=\"root\"></div>";
constexpr std::size_t root_opening = empty_root.size() - std::string_view("</div>").size();
// A first frame is a few kilobytes; a record far larger holds none, and is not read whole.
constexpr std::uint64_t largest_record = std::uint64_t{512} * 1024;

std::string kept_frame(const std::filesystem::path& file, std::string_view look) {
    // Anything else in its place (a FIFO, a device, a larger file) is not read; the next frame kept replaces it.
    BoundedRead text = read_bounded_file(file, largest_record);
    if (!text.ok()) return {};
    auto kept = nlohmann::json::parse(text.bytes, nullptr, false);
    if (!kept.is_object()) return {};
    auto kept_look = kept.find("look");
    auto html = kept.find("html");
    if (kept_look == kept.end() || !kept_look->is_string() || kept_look->get_ref<const std::string&>() != look ||
        html == kept.end() || !html->is_string())
        return {};
    return html->get<std::string>();
}

// The settings of the look, keyed as the web UI names them; sorted by key, so one look is always one text.
nlohmann::json settings_look(const AppConfig& config) {
    const nlohmann::ordered_json settings = to_json(config);
    const nlohmann::ordered_json& window = settings["window"];
    // The first run is left out: the shell draws the same first frame either way, and the first start ends it, so
    // with it the second start would find no frame to come with.
    return {
        {"currentSite", settings["currentSite"]},
        {"darkMode", settings["darkMode"]},
        {"opacity", settings["opacity"]},
        {"pinned", window["pinned"]},
        {"edge", window["edge"]},
        {"edgeHidden", window["edgeHidden"]},
        {"subscribed", config.subscription_url.has_value() && !config.subscription_url->empty()},
    };
}

// The settings' look with the page it was drawn from.
std::string look_of(std::string_view page, nlohmann::json settings) {
    char page_hash[2 * sizeof(std::size_t) + 1];
    std::snprintf(page_hash, sizeof page_hash, "%zx", std::hash<std::string_view>{}(page));
    settings["page"] = page_hash;
    return settings.dump();
}

}  // namespace

std::string startup_look(std::string_view page, const AppConfig& config) {
    return look_of(page, settings_look(config));
}

std::optional<std::filesystem::path> startup_frame_file() {
    auto folder = local_app_data_folder();
    if (!folder) return std::nullopt;
    return *folder / "startup-frame.json";
}

StartupFrames::StartupFrames(std::optional<std::filesystem::path> file, std::string_view bundled)
    : file_(std::move(file)), bundled_(read_bundled(bundled)) {}

std::vector<StartupFrames::BundledFrame> StartupFrames::read_bundled(std::string_view record) {
    std::vector<BundledFrame> frames;
    auto bundled = nlohmann::json::parse(record, nullptr, false);
    if (!bundled.is_object() || !bundled.contains("frames") || !bundled["frames"].is_array()) return frames;
    for (nlohmann::json& frame : bundled["frames"]) {
        if (!frame.is_object() || !frame.contains("look") || !frame["look"].is_object() || !frame.contains("html") ||
            !frame["html"].is_string())
            continue;
        frames.push_back({std::move(frame["look"]), std::move(frame["html"].get_ref<std::string&>())});
    }
    return frames;
}

std::string StartupFrames::serve(std::string page, const AppConfig& config) {
    const std::size_t root = page.find(empty_root);
    if (!file_ || root == std::string::npos) return page;
    const nlohmann::json settings = settings_look(config);
    std::string look = look_of(page, settings);
    std::string frame = kept_frame(*file_, look);
    if (frame.empty()) {
        // Compared as values: the build writes 1 where the native side writes 1.0.
        for (const BundledFrame& bundled : bundled_)
            if (bundled.look == settings) frame = bundled.html;
    }
    {
        std::lock_guard hold(lock_);
        served_look_ = std::move(look);
    }
    page.insert(root + root_opening, frame);
    return page;
}

Status StartupFrames::keep(std::string_view html) {
    std::string look;
    {
        std::lock_guard hold(lock_);
        look = served_look_;
    }
    if (!file_ || look.empty()) return Error{"启动画面无处保存"};
    const nlohmann::json kept = {{"look", look}, {"html", html}};
    const std::string record = kept.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (record.size() > largest_record) return Error{"启动画面过大，未保存"};
    RETURN_IF_ERROR(create_private_folder(file_->parent_path()));
    return write_file_atomically(*file_, record);
}

}  // namespace pellora
