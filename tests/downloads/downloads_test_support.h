#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/null_view_host.h"
#include "support/recording_app.h"

namespace pellora::testing {

// A recording application whose AI views are two test views: "ai-kimi", a site that loads direct, and
// "ai-chatgpt", one that loads through the proxy.
class RecordingAppWithView : public RecordingApp {
public:
    RecordingAppWithView() : RecordingApp(&views) {}
    NullViewHost views{{"ai-kimi", "ai-chatgpt"}};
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
