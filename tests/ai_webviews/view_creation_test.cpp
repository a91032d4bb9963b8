// View creation against a host that stands in for the toolkit, so the timing of creations can be steered.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <set>

#include "ai_webviews/ai_view_lifecycle.h"
#include "ai_webviews/download_overlay.h"
#include "support/background_work.h"
#include "support/null_view_host.h"
#include "support/recording_app.h"
#include "support/test_home.h"

namespace pellora {
namespace {

// Creation of `slow_label` waits until `release` is fulfilled.
class SteeredViews final : public testing::NullViewHost {
public:
    std::string slow_label;
    std::promise<void> slow_entered;
    std::shared_future<void> release;

    Status create_view(const AiViewSpec& spec) override {
        if (spec.label == slow_label) {
            slow_entered.set_value();
            release.wait();
        }
        return NullViewHost::create_view(spec);
    }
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
    testing::RecordingApp app(&views);
    BackgroundWork work;
    DownloadCards cards(work.workers);
    AiViewState state(PageServices{work.workers, work.transfers, cards, {}});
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
