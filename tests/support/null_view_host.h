#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ai_view_host.h"

namespace pellora::testing {

// AI views without a toolkit: a list of labels that creating adds to and closing takes from, every view with the
// address and cookies the test gives. Everything else answers that it worked. A test that steers a call derives and
// overrides it.
class NullViewHost : public AiViewHost {
public:
    NullViewHost() = default;
    explicit NullViewHost(std::vector<std::string> labels) : labels_(std::move(labels)) {}

    Status create_view(const AiViewSpec& spec) override {
        std::lock_guard lock(mutex_);
        if (std::find(labels_.begin(), labels_.end(), spec.label) == labels_.end()) labels_.push_back(spec.label);
        return {};
    }
    bool has_view(const std::string& label) override {
        std::lock_guard lock(mutex_);
        return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
    }
    std::vector<std::string> view_labels() override {
        std::lock_guard lock(mutex_);
        return labels_;
    }
    Status close_view(const std::string& label) override {
        std::lock_guard lock(mutex_);
        labels_.erase(std::remove(labels_.begin(), labels_.end(), label), labels_.end());
        return {};
    }
    Status set_view_bounds(const std::string&, const ViewBounds&) override { return {}; }
    Status show_view(const std::string&) override { return {}; }
    Status hide_view(const std::string&) override { return {}; }
    Status focus_view(const std::string&) override { return {}; }
    Status reload_view(const std::string&) override { return {}; }
    Status set_view_zoom(const std::string&, double) override { return {}; }
    Result<std::string> view_url(const std::string&) override { return address; }
    Result<ViewPlacement> view_placement(const std::string&) override { return ViewPlacement{}; }
    Status clear_view_data(const std::string&) override { return {}; }
    Status schedule_color_scheme(const std::string&, PreferredColorScheme) override { return {}; }
    std::vector<std::filesystem::path> profile_folders_in_use() override { return {}; }
    Result<std::vector<PageCookie>> view_cookies(const std::string&, const std::string&) override { return cookies; }

    // Set before the code under test reads them.
    std::string address = "http://127.0.0.1/page";
    std::vector<PageCookie> cookies;

private:
    std::mutex mutex_;
    std::vector<std::string> labels_;
};

}  // namespace pellora::testing
