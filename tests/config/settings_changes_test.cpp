/*
 * Checks the helpers that repair, validate or rewrite parts of an AppConfig: the AI site order,
 * the UI preferences, the shortcut text, the chosen proxy node and a subscription. Each test
 * starts from a fresh AppConfig or order, calls one helper, and compares the result with a table
 * of expected values. The tables therefore spell out each helper's rules, including that a refusal
 * leaves the config as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/settings_changes.h"

namespace pellora {
namespace {

using enum AiSiteId;
using Order = std::vector<AiSiteId>;

// The seven sites in their default order; every case that repairs an order fills the missing sites
// in from this one.
const Order DEFAULT = {Deepseek, Doubao, Qwen, Kimi, Chatgpt, Gemini, Grok};

// The cases show the repair rule: a repeat, an empty order or one of the two recognised six-site
// legacy orders becomes DEFAULT. Otherwise each missing site goes right after its predecessor in
// DEFAULT, or before the first present site that follows it when it has none. For {Grok, Chatgpt},
// Deepseek goes before Chatgpt, then Doubao, Qwen and Kimi each follow the one before, and Gemini
// follows Chatgpt.
TEST(RepairAiOrder, GivesEverySiteOnceKeepingTheUsersOrder) {
    struct Case {
        const char* name;
        Order given, repaired;
    };
    const Case cases[] = {
        {"default_stays", DEFAULT, DEFAULT},
        {"full_custom_order_stays", {Grok, Kimi, Qwen, Doubao, Deepseek, Gemini, Chatgpt},
         {Grok, Kimi, Qwen, Doubao, Deepseek, Gemini, Chatgpt}},
        {"first_legacy_order", {Chatgpt, Deepseek, Gemini, Grok, Doubao, Qwen}, DEFAULT},
        {"second_legacy_order", {Deepseek, Chatgpt, Gemini, Grok, Doubao, Qwen}, DEFAULT},
        {"legacy_ids_in_another_order", {Gemini, Deepseek, Chatgpt, Grok, Kimi, Qwen},
         {Gemini, Deepseek, Doubao, Chatgpt, Grok, Kimi, Qwen}},
        {"two_ids", {Grok, Chatgpt}, {Grok, Deepseek, Doubao, Qwen, Kimi, Chatgpt, Gemini}},
        {"one_id", {Kimi}, {Deepseek, Doubao, Qwen, Kimi, Chatgpt, Gemini, Grok}},
        {"last_default_only", {Grok}, {Deepseek, Doubao, Qwen, Kimi, Chatgpt, Gemini, Grok}},
        {"missing_first", {Doubao, Qwen, Kimi, Chatgpt, Gemini, Grok}, DEFAULT},
        {"empty", {}, DEFAULT},
        {"repeated_id", {Grok, Grok, Kimi}, DEFAULT},
        {"all_seven_with_a_repeat", {Deepseek, Doubao, Qwen, Kimi, Chatgpt, Gemini, Grok, Grok}, DEFAULT},
    };
    for (const Case& c : cases) {
        // repair_ai_order changes its argument in place, so each case works on a copy.
        Order order = c.given;
        repair_ai_order(order);
        EXPECT_EQ(order, c.repaired) << c.name;
    }
}

// The order is checked before the opacity, so a NaN opacity still yields the order message, and no
// field of the config changes.
TEST(ValidateUiPreferences, RefusesOrdersThatAreNotAllSevenSitesOnce) {
    const Order bad_orders[] = {
        {Deepseek, Doubao, Qwen, Kimi, Chatgpt, Gemini},
        {Deepseek, Doubao, Qwen, Kimi, Chatgpt, Gemini, Grok, Grok},
        {Deepseek, Doubao, Qwen, Kimi, Chatgpt, Gemini, Gemini},
        {},
    };
    for (const Order& order : bad_orders) {
        for (double opacity : {0.8, std::numeric_limits<double>::quiet_NaN()}) {
            AppConfig config;
            config.opacity = 0.7;
            Status status = validate_ui_preferences(config, Kimi, order, opacity, true);
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error(), "AI 排序必须包含全部固定入口且不能重复");
            EXPECT_EQ(config.opacity, 0.7);
            EXPECT_EQ(config.current_site, Deepseek);
            EXPECT_FALSE(config.dark_mode);
        }
    }
}

// Only finite opacities are accepted; those are clamped into [0.55, 1.0], so 0.2 is stored as
// 0.55, 1.5 as 1.0, and both bounds are kept as given.
TEST(ValidateUiPreferences, RefusesNonFiniteOpacityAndClampsTheRest) {
    for (double opacity : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
        AppConfig config;
        Status status = validate_ui_preferences(config, Kimi, DEFAULT, opacity, true);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), "透明度必须是有效数字");
        EXPECT_EQ(config.current_site, Deepseek);
    }
    const std::pair<double, double> clamped[] = {{0.2, 0.55}, {1.5, 1.0}, {0.55, 0.55}, {1.0, 1.0}, {0.7, 0.7}};
    for (const auto& [given, stored] : clamped) {
        AppConfig config;
        Order order = {Grok, Kimi, Qwen, Doubao, Deepseek, Gemini, Chatgpt};
        ASSERT_TRUE(validate_ui_preferences(config, Gemini, order, given, true).ok());
        EXPECT_EQ(config.opacity, stored);
        EXPECT_EQ(config.current_site, Gemini);
        EXPECT_EQ(config.ai_order, order);
        EXPECT_TRUE(config.dark_mode);
    }
}

// Trimming also removes Unicode blanks such as U+3000, U+00A0 and U+2003 but keeps inner spaces. A
// blank or absent text clears the old shortcut to nullopt.
TEST(SetShortcut, TrimsAndClearsBlankTexts) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\t\u3000\n", std::nullopt},
        {"  Ctrl+Shift+K  ", "Ctrl+Shift+K"},
        {"\u00a0Mouse4\u2003", "Mouse4"},
        {"Alt + Q", "Alt + Q"},
    };
    for (const auto& [given, stored] : cases) {
        AppConfig config;
        config.shortcut = "old";
        set_shortcut(config, given);
        EXPECT_EQ(config.shortcut, stored) << given.value_or("(none)");
    }
}

// The nodes differ only by name, so choose_node can match on nothing else.
std::vector<ProxyNode> nodes_named(std::initializer_list<const char*> names) {
    std::vector<ProxyNode> nodes;
    for (const char* name : names) nodes.push_back(ProxyNode{name, "ss", "s", 1, {}});
    return nodes;
}

// Matching is exact, so a different case or a leading blank falls back to the first node; an empty
// list gives nullopt.
TEST(ChooseNode, KeepsAnExactNameElseTakesTheFirst) {
    auto nodes = nodes_named({"A", "B", "C"});
    EXPECT_EQ(choose_node("B", nodes), "B");
    EXPECT_EQ(choose_node("b", nodes), "A");
    EXPECT_EQ(choose_node(" B", nodes), "A");
    EXPECT_EQ(choose_node(std::nullopt, nodes), "A");
    EXPECT_EQ(choose_node("B", {}), std::nullopt);
}

TEST(ApplySubscription, StoresTheSubscriptionAndChoosesANode) {
    AppConfig config;
    config.current_node = "B";
    config.proxy_updated_at = "old";
    // The current node "B" is still offered, so it is kept; the URL is trimmed and the nullopt
    // time replaces the old one.
    auto chosen = apply_subscription(config, "  https://sub.example/x \n", std::nullopt, nodes_named({"A", "B"}));
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(chosen.value(), "B");
    EXPECT_EQ(config.subscription_url, "https://sub.example/x");
    EXPECT_EQ(config.proxy_updated_at, std::nullopt);
    EXPECT_EQ(config.nodes.size(), 2u);
    EXPECT_EQ(config.current_node, "B");

    // A blank URL is stored as an empty string, not nullopt, and "B" is gone, so the first new
    // node is chosen.
    auto vanished = apply_subscription(config, "   ", "2024", nodes_named({"C"}));
    ASSERT_TRUE(vanished.ok());
    EXPECT_EQ(vanished.value(), "C");
    EXPECT_EQ(config.subscription_url, "");
    EXPECT_EQ(config.proxy_updated_at, "2024");

    // An empty node list is refused before anything is stored: the URL and the one node from the
    // last call stay.
    auto empty = apply_subscription(config, "https://other", "x", {});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "订阅没有可用节点");
    EXPECT_EQ(config.subscription_url, "");
    EXPECT_EQ(config.nodes.size(), 1u);
}

}  // namespace
}  // namespace pellora
