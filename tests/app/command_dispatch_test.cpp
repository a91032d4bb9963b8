#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include "app/command_dispatcher.h"
#include "app/command_table.h"

namespace pellora {
namespace {

class RecordingApp : public AppHandle {
public:
    void emit(std::string_view, const nlohmann::json&) override {}
    void exit(int) override {}
};

TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
    std::set<std::string_view> names, sync;
    for (const auto& command : command_specs()) {
        EXPECT_TRUE(names.insert(command.name).second) << command.name;
        if (command.kind == CommandKind::Sync) sync.insert(command.name);
    }
    EXPECT_EQ(names.size(), 52u);
    EXPECT_EQ(sync, (std::set<std::string_view>{"get_download_items", "dismiss_pending_download", "cancel_download",
                                                "remove_download_item", "clear_finished_downloads",
                                                "open_download_file", "show_download_in_folder"}));
}

struct ArgumentCase {
    std::string command;
    std::string args;
    std::string expected;  // the error text, or the checked arguments as JSON
    bool ok;
};

class CommandArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(CommandArguments, AreCheckedInTableOrder) {
    const auto& c = GetParam();
    const CommandSpec* command = find_command(c.command);
    ASSERT_NE(command, nullptr) << c.command;
    auto checked = check_arguments(*command, nlohmann::json::parse(c.args));
    ASSERT_EQ(checked.ok(), c.ok) << (checked.ok() ? checked.value().dump() : checked.error());
    if (c.ok) {
        EXPECT_EQ(checked.value(), nlohmann::json::parse(c.expected));
    } else {
        EXPECT_EQ(checked.error(), c.expected);
    }
}

const char* const all_sites = R"(["deepseek","doubao","qwen","kimi","chatgpt","gemini","grok"])";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandArguments,
    ::testing::Values(
        ArgumentCase{"save_ui_preferences",
                     R"({"currentSite":"kimi","aiOrder":["kimi"],"darkMode":true})",
                     "invalid args `opacity` for command `save_ui_preferences`: command save_ui_preferences missing "
                     "required key opacity",
                     false},
        ArgumentCase{"save_ui_preferences",
                     std::string(R"({"currentSite":"kimi","opacity":1,"darkMode":false,"aiOrder":)") + all_sites + "}",
                     std::string(R"({"currentSite":"kimi","opacity":1.0,"darkMode":false,"aiOrder":)") + all_sites + "}",
                     true},
        ArgumentCase{"save_ui_preferences", R"({"currentSite":"GPT","aiOrder":[1],"opacity":"x","darkMode":1})",
                     "invalid args `currentSite` for command `save_ui_preferences`: unknown variant `GPT`, expected one "
                     "of `chatgpt`, `deepseek`, `gemini`, `grok`, `doubao`, `qwen`, `kimi`",
                     false},
        ArgumentCase{"record_usage_event", R"({"siteId":"ChatGPT","at":"2026-01-01T00:00:00Z"})",
                     "invalid args `siteId` for command `record_usage_event`: unknown variant `ChatGPT`, expected one "
                     "of `chatgpt`, `deepseek`, `gemini`, `grok`, `doubao`, `qwen`, `kimi`",
                     false},
        ArgumentCase{"test_ai_connectivity", R"({"siteId":"ChatGPT"})", R"({"siteId":"ChatGPT"})", true},
        ArgumentCase{"set_autostart", R"({"enabled":"yes"})",
                     "invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", expected a "
                     "boolean",
                     false},
        ArgumentCase{"register_shortcut", R"({"shortcut":5})",
                     "invalid args `shortcut` for command `register_shortcut`: invalid type: integer `5`, expected a "
                     "string",
                     false},
        ArgumentCase{"toggle_always_on_top", R"({})", R"({})", true},
        ArgumentCase{"toggle_always_on_top", R"({"enabled":null})", R"({})", true},
        ArgumentCase{"toggle_always_on_top", R"({"enabled":false})", R"({"enabled":false})", true},
        ArgumentCase{"clear_ai_webview_data", R"({"label":"ai-kimi"})", R"({"label":"ai-kimi"})", true},
        ArgumentCase{"clear_ai_webview_data", R"({"label":"ai-kimi","proxyUrl":null})", R"({"label":"ai-kimi"})", true},
        ArgumentCase{"set_ai_webview_color_scheme", R"({"colorScheme":"blue"})",
                     "invalid args `colorScheme` for command `set_ai_webview_color_scheme`: unknown variant `blue`, "
                     "expected one of `auto`, `light`, `dark`",
                     false},
        ArgumentCase{"layout_ai_webview", R"({"label":"ai-kimi","x":"1","y":0,"width":1,"height":1})",
                     "invalid args `x` for command `layout_ai_webview`: invalid type: string \"1\", expected f64",
                     false},
        ArgumentCase{"get_download_items", R"(null)", R"({})", true},
        ArgumentCase{"cancel_download", R"([1])",
                     "invalid args `id` for command `cancel_download`: command cancel_download missing required key id",
                     false}));

TEST(CommandNames, MatchExactly) {
    for (const char* name : {"Load_app_config", "load_app_config ", "load_app_confi", "", "LOAD_APP_CONFIG"})
        EXPECT_EQ(find_command(name), nullptr) << name;
    EXPECT_NE(find_command("load_app_config"), nullptr);
}

TEST(CommandDispatcher, AnswersSyncCommandsWhileAsyncOnesRun) {
    RecordingApp app;
    AppState state;
    CommandDispatcher dispatcher(app, state);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    dispatcher.set_body("load_app_config", [released](CommandContext&) -> Result<nlohmann::json> {
        released.wait();
        return nlohmann::json("loaded");
    });
    dispatcher.set_body("get_download_items", [](CommandContext&) -> Result<nlohmann::json> {
        return nlohmann::json::array();
    });

    std::promise<Result<nlohmann::json>> async_reply;
    ASSERT_TRUE(dispatcher.invoke("load_app_config", {}, [&](Result<nlohmann::json> r) { async_reply.set_value(r); }));

    std::optional<Result<nlohmann::json>> sync_reply;
    ASSERT_TRUE(dispatcher.invoke("get_download_items", {}, [&](Result<nlohmann::json> r) { sync_reply = r; }));
    // Answered inside the dispatch, while the async command still waits; no download manager is registered.
    ASSERT_TRUE(sync_reply.has_value());
    EXPECT_EQ(sync_reply->error(),
              "state not managed for field `manager` on command `get_download_items`. You must call `.manage()` "
              "before using this command");

    release.set_value();
    auto answered = async_reply.get_future().get();
    ASSERT_TRUE(answered.ok());
    EXPECT_EQ(answered.value(), "loaded");
}

TEST(CommandDispatcher, RejectsUnknownNamesAndAnswersUnbuiltCommands) {
    RecordingApp app;
    AppState state;
    CommandDispatcher dispatcher(app, state);
    EXPECT_FALSE(dispatcher.invoke("no_such_command", {}, [](Result<nlohmann::json>) { FAIL(); }));

    std::promise<Result<nlohmann::json>> reply;
    ASSERT_TRUE(dispatcher.invoke("check_app_update", {}, [&](Result<nlohmann::json> r) { reply.set_value(r); }));
    auto answered = reply.get_future().get();
    ASSERT_FALSE(answered.ok());
    EXPECT_EQ(answered.error(), not_available_text);
}

TEST(CommandDispatcher, ArgumentErrorsStopTheBody) {
    RecordingApp app;
    AppState state;
    CommandDispatcher dispatcher(app, state);
    std::atomic<bool> ran = false;
    dispatcher.set_body("set_autostart", [&](CommandContext&) -> Result<nlohmann::json> {
        ran = true;
        return nlohmann::json(nullptr);
    });
    std::promise<Result<nlohmann::json>> reply;
    dispatcher.invoke("set_autostart", {{"enabled", 1}}, [&](Result<nlohmann::json> r) { reply.set_value(r); });
    auto answered = reply.get_future().get();
    ASSERT_FALSE(answered.ok());
    EXPECT_EQ(answered.error(),
              "invalid args `enabled` for command `set_autostart`: invalid type: integer `1`, expected a boolean");
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pellora
