#include "ai_webviews/page_recovery.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using namespace std::chrono_literals;
using Clock = RestartBudget::Clock;
constexpr int in_a_row = PAGE_RESTART_LIMITS.in_a_row;

// The bound counts reloads in a row: spent by ends in quick succession, back once the page has run for the steady
// time since its last reload; the host's own end of a hidden page that did not answer, and the system's end of a
// hidden page for memory another may have taken, never spend it.
TEST(PageRecovery, ReloadsWithinTheBoundThenTheProgramsPageUntilTheWindowHasPassed) {
    RestartBudget budget(PAGE_RESTART_LIMITS);
    std::vector<std::string> notices;
    auto tell = [&](const std::string& text) { notices.push_back(text); };
    const Clock::time_point start{};
    const PageProcessEnding crash{PageProcessEnd::Crashed, "https://chatgpt.com/c/1", false};

    for (int reload = 0; reload < in_a_row; ++reload)
        EXPECT_TRUE(recover_page("ai-chatgpt", crash, budget, start + reload * 1s, tell).replacement_page.empty());
    const PageProcessEnding unanswering{PageProcessEnd::EndedUnanswering, crash.url, true};
    EXPECT_TRUE(recover_page("ai-chatgpt", unanswering, budget, start + 10s, tell).replacement_page.empty());
    const PageProcessEnding reclaimed{PageProcessEnd::MemoryReclaimed, crash.url, true};
    EXPECT_TRUE(recover_page("ai-chatgpt", reclaimed, budget, start + 11s, tell).replacement_page.empty());
    const PageRecovery given_up = recover_page("ai-chatgpt", crash, budget, start + 20s, tell);
    EXPECT_NE(given_up.replacement_page.find("data-kind=\"page-kept-ending\""), std::string::npos);
    EXPECT_NE(given_up.replacement_page.find("chatgpt.com"), std::string::npos);
    const auto last_reload = start + (in_a_row - 1) * 1s;
    const auto steady = PAGE_RESTART_LIMITS.steady_run;
    EXPECT_FALSE(recover_page("ai-chatgpt", crash, budget, last_reload + steady - 1s, tell).replacement_page.empty());
    EXPECT_TRUE(recover_page("ai-chatgpt", crash, budget, last_reload + steady, tell).replacement_page.empty());

    ASSERT_EQ(notices.size(), static_cast<std::size_t>(in_a_row + 5));
    EXPECT_EQ(notices[0], "ChatGPT 的页面意外停止，已重新加载。");
    EXPECT_EQ(notices[in_a_row], "ChatGPT 的页面在后台长时间无响应，已将其停止，切换到它时会重新加载。");
    EXPECT_EQ(notices[in_a_row + 2], "ChatGPT 的页面接连意外停止，已不再自动重新加载，可在页面中点击“重新加载”再试。");
}

// Each cause and place says what happened and what follows; a view that is no site's is just "网页".
TEST(PageRecovery, NoticesSayWhatHappenedAndWhatFollows) {
    struct Case {
        std::string label;
        PageProcessEnding ending;
        std::string notice;
    };
    const Case cases[] = {
        {"ai-deepseek",
         {PageProcessEnd::Crashed, "https://chat.deepseek.com/", true},
         "DeepSeek 的页面意外停止，切换到它时会重新加载。"},
        {"ai-kimi",
         {PageProcessEnd::OutOfMemory, "https://kimi.test/", false},
         "Kimi 的页面占用内存过多被停止，已重新加载。"},
        {"ai-doubao",
         {PageProcessEnd::MemoryReclaimed, "https://www.doubao.com/", true},
         "豆包 的页面因系统内存不足被停止，切换到它时会重新加载。"},
        {"ai-unknown", {PageProcessEnd::Crashed, "http://127.0.0.1:1/", false}, "网页意外停止，已重新加载。"},
    };
    for (const Case& entry : cases) {
        RestartBudget budget(PAGE_RESTART_LIMITS);
        std::string told;
        (void)recover_page(entry.label, entry.ending, budget, Clock::time_point{},
                           [&](const std::string& text) { told = text; });
        EXPECT_EQ(told, entry.notice) << entry.label;
    }
}

}  // namespace
}  // namespace pellora
