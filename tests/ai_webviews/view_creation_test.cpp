// View creation against a host that stands in for the toolkit, so the timing of creations can be steered.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <set>

#include "ai_webviews/download_overlay.h"
#include "ai_webviews/view_operations.h"
#include "support/background_work.h"
#include "support/test_home.h"

namespace pellora {
namespace {

// Creation of `slow_label` waits until `release` is fulfilled.
class SteeredViews final : public AiViewHost {
public:
    std::string slow_label;
    std::promise<void> slow_entered;
    std::shared_future<void> release;

    Status create_view(const AiViewSpec& spec) override {
        if (spec.label == slow_label) {
            slow_entered.set_value();
            release.wait();
        }
        std::lock_guard lock(mutex_);
        labels_.insert(spec.label);
        return {};
    }
    bool has_view(const std::string& label) override {
        std::lock_guard lock(mutex_);
        return labels_.contains(label);
    }
    std::vector<std::string> view_labels() override {
        std::lock_guard lock(mutex_);
        return {labels_.begin(), labels_.end()};
    }
    Status set_view_bounds(const std::string&, const ViewBounds&) override { return {}; }
    Status show_view(const std::string&) override { return {}; }
    Status hide_view(const std::string&) override { return {}; }
    Status focus_view(const std::string&) override { return {}; }
    Status reload_view(const std::string&) override { return {}; }
    Status close_view(const std::string&) override { return {}; }
    Status set_view_zoom(const std::string&, double) override { return {}; }
    Result<std::string> view_url(const std::string&) override { return std::string(); }
    Result<ViewPlacement> view_placement(const std::string&) override { return ViewPlacement{}; }
    Status clear_view_data(const std::string&) override { return {}; }
    Status schedule_color_scheme(const std::string&, PreferredColorScheme) override { return {}; }
    std::vector<std::filesystem::path> profile_folders_in_use() override { return {}; }

private:
    std::mutex mutex_;
    std::set<std::string> labels_;
};

class ViewsApp final : public AppHandle {
public:
    explicit ViewsApp(AiViewHost& views) : views_(views) {}
    void emit(std::string_view, const nlohmann::json&) override {}
    void exit(int) override {}
    AiViewHost* ai_views() override { return &views_; }

private:
    AiViewHost& views_;
};

CreateAiWebviewRequest request_for(const std::string& label) {
    CreateAiWebviewRequest request;
    request.label = label;
    request.url = "http://127.0.0.1:9/";
    request.width = 300;
    request.height = 200;
    return request;
}

TEST(ViewCreation, ASlowCreationHoldsUpOnlyItsOwnLabel) {
    testing::TemporaryHome home;
    SteeredViews views;
    ViewsApp app(views);
    BackgroundWork work;
    DownloadCards cards(work.workers);
    AiViewState state(PageServices{work.workers, work.transfers, cards});
    std::promise<void> release;
    views.slow_label = "ai-slow";
    views.release = release.get_future().share();

    auto slow = std::async(std::launch::async, [&] { return create_ai_webview(app, state, request_for("ai-slow")); });
    views.slow_entered.get_future().wait();
    auto other = std::async(std::launch::async, [&] { return create_ai_webview(app, state, request_for("ai-other")); });
    auto again = std::async(std::launch::async, [&] { return create_ai_webview(app, state, request_for("ai-slow")); });

    EXPECT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // A second request for the same label waits for the first and then only lays the view out.
    EXPECT_EQ(again.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(slow.get().ok());
    EXPECT_TRUE(again.get().ok());
    EXPECT_TRUE(other.get().ok());
    EXPECT_EQ(views.view_labels(), (std::vector<std::string>{"ai-other", "ai-slow"}));
}

}  // namespace
}  // namespace pellora
