#pragma once

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ai_view_host.h"
#include "platform/app_handle.h"

namespace pellora::testing {

// The application as commands and subsystems see it, without a window: it records every event and the exit code
// asked for, and its AI views are the host it is given (none by default).
class RecordingApp : public AppHandle {
public:
    explicit RecordingApp(AiViewHost* views = nullptr) : views_(views) {}

    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
    }
    void exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_code_ = code;
    }
    AiViewHost* ai_views() override { return views_; }

    std::vector<std::pair<std::string, nlohmann::json>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The payloads of the events of that name, in the order they were sent.
    std::vector<nlohmann::json> payloads(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (auto& [event, payload] : events())
            if (event == name) out.push_back(payload);
        return out;
    }
    bool saw(const std::string& name) { return !payloads(name).empty(); }
    std::optional<int> exit_code() {
        std::lock_guard lock(mutex_);
        return exit_code_;
    }

private:
    AiViewHost* views_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
    std::optional<int> exit_code_;
};

}  // namespace pellora::testing
