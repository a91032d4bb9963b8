#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/ai_view_host.h"
#include "platform/app_handle.h"

namespace pellora::testing {

// Records every event the manager sends.
class RecordingApp : public AppHandle {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
    }
    void exit(int) override {}

    std::vector<std::pair<std::string, nlohmann::json>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<nlohmann::json> payloads(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (auto& [event, payload] : events()) {
            if (event == name) out.push_back(payload);
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// One AI view that always exists, with the cookies and address a test gives it.
class OneViewHost final : public AiViewHost {
public:
    Status create_view(const AiViewSpec&) override { return {}; }
    bool has_view(const std::string& label) override { return label == this->label; }
    std::vector<std::string> view_labels() override { return {label}; }
    Status set_view_bounds(const std::string&, const ViewBounds&) override { return {}; }
    Status show_view(const std::string&) override { return {}; }
    Status hide_view(const std::string&) override { return {}; }
    Status focus_view(const std::string&) override { return {}; }
    Status reload_view(const std::string&) override { return {}; }
    Status close_view(const std::string&) override { return {}; }
    Status set_view_zoom(const std::string&, double) override { return {}; }
    Result<std::string> view_url(const std::string&) override { return address; }
    Result<ViewPlacement> view_placement(const std::string&) override { return ViewPlacement{}; }
    Status clear_view_data(const std::string&) override { return {}; }
    Status schedule_color_scheme(const std::string&, PreferredColorScheme) override { return {}; }
    std::vector<std::filesystem::path> profile_folders_in_use() override { return {}; }
    Result<std::vector<PageCookie>> view_cookies(const std::string&, const std::string&) override { return cookies; }

    std::string label = "ai-kimi";
    std::string address = "http://127.0.0.1/page";
    std::vector<PageCookie> cookies;
};

// A recording application whose AI views are one test view.
class RecordingAppWithView : public RecordingApp {
public:
    AiViewHost* ai_views() override { return &views; }
    OneViewHost views;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace pellora::testing
