#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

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

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace pellora::testing
