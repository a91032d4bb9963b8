/*
 * Checks the command table and the dispatcher that runs it. The table tests read
 * application_commands(): each name must appear once with a body, exactly four must be Sync, and
 * the names must match the ones a regex scan finds in the web UI's TypeScript sources. The
 * Dispatch fixture manages the state objects the program's commands look up, then sends calls
 * through CommandDispatcher::invoke, turning the reply callback into a blocking result. The
 * parameterized cases fix the exact error text for arguments that fail to read. The
 * CommandDefinition tests show that state is looked up before arguments are read, and that a body
 * runs only when both succeed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>

#include "ai_webviews/ai_view_lifecycle.h"
#include "ai_webviews/download_overlay.h"
#include "app/command_dispatcher.h"
#include "commands/command_definition.h"
#include "commands/command_registry.h"
#include "config/settings_store.h"
#include "shell/autostart_service.h"
#include "shell/global_shortcut.h"
#include "support/background_work.h"
#include "support/recording_app.h"
#include "support/test_home.h"

namespace pellora {
namespace {

using testing::RecordingApp;

// Every command name the web UI's own code calls: the first argument of its calls through the bridge
// (`callNative`, `run`, a view handle's `send`, the host's `invoke`), read from its sources.
std::set<std::string> commands_the_web_ui_calls() {
    namespace fs = std::filesystem;
    // Matches a whole word callNative, run, send or invoke, then an optional type argument with no
    // brackets inside, then a quoted first argument. For example, invoke<Foo>("load_app_config",
    // args) yields load_app_config. Only literal lowercase, digit and underscore names are
    // captured, so a name built at run time is not seen.
    static const std::regex call(R"re(\b(?:callNative|run|send|invoke)\s*(?:<[^>()]*>)?\(\s*"([a-z0-9_]+)")re");
    std::set<std::string> names;
    // Every listed folder must exist, because recursive_directory_iterator throws on a missing
    // path and that fails the test.
    const fs::path ui = fs::path(PELLORA_SOURCE_DIR) / "ui";
    for (const char* folder : {"app", "components", "native", "page-scripts", "sites", "webviews"}) {
        for (const auto& entry : fs::recursive_directory_iterator(ui / folder)) {
            const std::string path = entry.path().string();
            // A path that is a directory, is not .ts or .tsx, is a test file or sits under a
            // testing folder is skipped, so calls made only by UI tests do not count.
            const bool source = path.ends_with(".ts") || path.ends_with(".tsx");
            if (!entry.is_regular_file() || !source || path.find(".test.") != std::string::npos ||
                path.find("/testing/") != std::string::npos)
                continue;
            std::ifstream file(entry.path());
            // The whole file is read into one string so a call split across lines still matches,
            // because \s also matches newlines.
            const std::string text{std::istreambuf_iterator<char>(file), {}};
            for (std::sregex_iterator found(text.begin(), text.end(), call), end; found != end; ++found)
                names.insert((*found)[1].str());
        }
    }
    // This is a set, so a name called in many places counts once.
    return names;
}

TEST(CommandTable, DefinesEveryCommandOnceAndRunsTheShortOnesInsideTheDispatch) {
    std::map<std::string_view, CommandKind> defined;
    for (const auto& command : application_commands()) {
        // emplace leaves the map unchanged and returns false when the name is already there, so
        // each duplicate is reported by name.
        EXPECT_TRUE(defined.emplace(command.name, command.kind).second) << "defined twice: " << command.name;
        // A command whose run holds no callable would fail only when it is called.
        EXPECT_TRUE(command.run) << command.name;
    }
    std::set<std::string_view> sync;
    for (const auto& [name, kind] : defined)
        if (kind == CommandKind::Sync) sync.insert(name);
    EXPECT_EQ(sync, (std::set<std::string_view>{"get_download_items", "dismiss_pending_download", "cancel_download",
                                                "is_window_maximized"}));
}

// The web UI and the native side name the same commands: a name the page calls that no command answers would
// only fail at run time, and a command the page never calls is dead.
TEST(CommandTable, HoldsExactlyTheCommandsTheWebUiCalls) {
    std::set<std::string> defined;
    for (const auto& command : application_commands()) defined.emplace(command.name);
    const std::set<std::string> called = commands_the_web_ui_calls();
    // Stops early if the scan found nothing, for example because of a wrong source folder or a
    // regex that stopped matching. Without this, the next loops would report every defined command
    // as uncalled.
    ASSERT_FALSE(called.empty());
    for (const auto& name : called) EXPECT_TRUE(defined.contains(name)) << "the web UI calls an unknown command: " << name;
    for (const auto& name : defined) EXPECT_TRUE(called.contains(name)) << "no part of the web UI calls: " << name;
}

// Answers one call through a dispatcher that holds every command of the program.
class Dispatch : public ::testing::Test {
protected:
    // cards is made first because AiViewState's PageServices keeps a reference to it.
    // AutostartService and GlobalShortcut take *settings_, which exists already because members
    // are built before this body runs. No AppQuit is managed, and the quit_app case depends on
    // that.
    Dispatch() {
        auto cards = std::make_shared<DownloadCards>(work_.workers);
        state_.manage(cards);
        state_.manage(std::make_shared<AiViewState>(PageServices{work_.workers, work_.transfers, *cards, {}}));
        state_.manage(settings_);
        state_.manage(std::make_shared<AutostartService>(*settings_));
        state_.manage(std::make_shared<GlobalShortcut>(work_.workers, *settings_));
    }

    // Blocks until the reply arrives, whatever the command's kind. A Sync reply is set inside
    // invoke, and an Async reply is set later from a worker. Both go through the same promise.
    Result<CommandReply> call(std::string_view name, const nlohmann::json& args) {
        std::promise<Result<CommandReply>> reply;
        EXPECT_TRUE(dispatcher_.invoke(name, args, [&](Result<CommandReply> r) { reply.set_value(std::move(r)); }))
            << name;
        return reply.get_future().get();
    }

    // Members are built in declaration order. home_ comes before settings_, which resolves its
    // config path. dispatcher_ comes last because it refers to app_, state_ and work_.workers.
    testing::TemporaryHome home_;
    std::shared_ptr<SettingsStore> settings_ = std::make_shared<SettingsStore>(resolve_config_path());
    RecordingApp app_;
    BackgroundWork work_;
    AppState state_;
    CommandDispatcher dispatcher_{app_, state_, work_.workers, application_commands()};
};

// args is JSON text, parsed once per case. expected is compared in full, including the field name
// and the wording of the type error.
struct ArgumentCase {
    std::string command;
    std::string args;
    std::string expected;  // the error text of the reply
};

class CommandArguments : public Dispatch, public ::testing::WithParamInterface<ArgumentCase> {};

// Arguments that pass reach the body; without a window or views the body then answers with its own text.
TEST_P(CommandArguments, AreReadInTableOrder) {
    const auto& c = GetParam();
    auto answered = call(c.command, nlohmann::json::parse(c.args));
    // On an unexpected success, prints the JSON the command returned.
    ASSERT_FALSE(answered.ok()) << answered.value().value().dump();
    EXPECT_EQ(answered.error(), c.expected);
}

// These are the texts the command bodies answer with when the recording app has no main window and
// when no AI views exist.
const char* const no_window = "主窗口不可用";
const char* const no_views = "AI WebView 不可用";

// Order of reading: in the third save_ui_preferences case currentSite, aiOrder, opacity and
// darkMode are all wrong, yet only currentSite is named. toggle_always_on_top accepts a missing,
// null or false enabled and reaches its body, but a string is refused. edge_hide given an array
// reports the missing key side. quit_app fails on state lookup because the fixture never manages
// AppQuit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandArguments,
    ::testing::Values(
        ArgumentCase{"save_ui_preferences",
                     R"({"currentSite":"kimi","aiOrder":["kimi"],"darkMode":true})",
                     "invalid args `opacity` for command `save_ui_preferences`: command save_ui_preferences missing "
                     "required key opacity"},
        // An integer opacity is the number 1.0; the order is then refused by the store itself.
        ArgumentCase{"save_ui_preferences", R"({"currentSite":"kimi","opacity":1,"darkMode":false,"aiOrder":["kimi"]})",
                     "AI 排序必须包含全部固定入口且不能重复"},
        ArgumentCase{"save_ui_preferences", R"({"currentSite":"GPT","aiOrder":[1],"opacity":"x","darkMode":1})",
                     "invalid args `currentSite` for command `save_ui_preferences`: unknown variant `GPT`, expected one "
                     "of `chatgpt`, `deepseek`, `gemini`, `grok`, `doubao`, `qwen`, `kimi`"},
        ArgumentCase{"record_usage_event", R"({"siteId":"ChatGPT","at":"2026-01-01T00:00:00Z"})",
                     "invalid args `siteId` for command `record_usage_event`: unknown variant `ChatGPT`, expected one "
                     "of `chatgpt`, `deepseek`, `gemini`, `grok`, `doubao`, `qwen`, `kimi`"},
        ArgumentCase{"set_autostart", R"({"enabled":"yes"})",
                     "invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", expected a "
                     "boolean"},
        ArgumentCase{"register_shortcut", R"({"shortcut":5})",
                     "invalid args `shortcut` for command `register_shortcut`: invalid type: integer `5`, expected a "
                     "string"},
        ArgumentCase{"toggle_always_on_top", R"({})", no_window},
        ArgumentCase{"toggle_always_on_top", R"({"enabled":null})", no_window},
        ArgumentCase{"toggle_always_on_top", R"({"enabled":false})", no_window},
        ArgumentCase{"toggle_always_on_top", R"({"enabled":"false"})",
                     "invalid args `enabled` for command `toggle_always_on_top`: invalid type: string \"false\", "
                     "expected a boolean"},
        ArgumentCase{"clear_ai_webview_data", R"({"label":"ai-kimi"})", no_views},
        ArgumentCase{"clear_ai_webview_data", R"({"label":"ai-kimi","proxyUrl":null})", no_views},
        ArgumentCase{"set_ai_webview_color_scheme", R"({"colorScheme":"blue"})",
                     "invalid args `colorScheme` for command `set_ai_webview_color_scheme`: unknown variant `blue`, "
                     "expected one of `auto`, `light`, `dark`"},
        ArgumentCase{"layout_ai_webview", R"({"label":"ai-kimi","x":"1","y":0,"width":1,"height":1})",
                     "invalid args `x` for command `layout_ai_webview`: invalid type: string \"1\", expected f64"},
        ArgumentCase{"layout_ai_webview", R"({"label":"ai-kimi","x":1,"y":0,"width":1,"height":1})", no_views},
        ArgumentCase{"edge_hide", R"([1])",
                     "invalid args `side` for command `edge_hide`: command edge_hide missing required key side"},
        ArgumentCase{"quit_app", R"({})",
                     "state not managed for `AppQuit` on command `quit_app`. You must call `.manage()` before "
                     "using this command"}));

// A wrong case, a trailing space, a prefix or an empty name is refused: invoke returns false and
// never calls the callback, which would FAIL. A null argument is accepted for load_app_config.
TEST_F(Dispatch, MatchesNamesExactly) {
    for (const char* name : {"Load_app_config", "load_app_config ", "load_app_confi", "", "LOAD_APP_CONFIG"})
        EXPECT_FALSE(dispatcher_.invoke(name, {}, [](const Result<CommandReply>&) { FAIL(); })) << name;
    EXPECT_TRUE(call("load_app_config", nullptr).ok());
}

TEST_F(Dispatch, AnswersSyncCommandsWhileAsyncOnesRun) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The shared_future is captured by value, so the body's copy stays valid while it waits on a
    // worker.
    ASSERT_TRUE(dispatcher_.replace_body("load_app_config", [released](CommandContext&, const nlohmann::json&) {
        released.wait();
        return Result<CommandReply>(CommandReply("loaded"));
    }));
    ASSERT_TRUE(dispatcher_.replace_body("get_download_items", [](CommandContext&, const nlohmann::json&) {
        return Result<CommandReply>(CommandReply(nlohmann::ordered_json::array()));
    }));

    // If the dispatcher ran the async body inline, this invoke would block forever, because
    // release is set only later on this thread.
    std::promise<Result<CommandReply>> async_reply;
    ASSERT_TRUE(
        dispatcher_.invoke("load_app_config", {}, [&](const Result<CommandReply>& r) { async_reply.set_value(r); }));
    std::optional<Result<CommandReply>> sync_reply;
    // sync_reply is written without a lock. The test expects a Sync command's callback to run on
    // this thread before invoke returns.
    ASSERT_TRUE(dispatcher_.invoke("get_download_items", {}, [&](const Result<CommandReply>& r) { sync_reply = r; }));
    // Answered inside the dispatch, while the async command still waits.
    ASSERT_TRUE(sync_reply.has_value());
    EXPECT_EQ(sync_reply->value(), CommandReply(nlohmann::ordered_json::array()));

    // Released only after the sync answer is checked. This shows the sync command did not queue
    // behind the blocked async one.
    release.set_value();
    auto answered = async_reply.get_future().get();
    ASSERT_TRUE(answered.ok());
    EXPECT_EQ(answered.value(), CommandReply("loaded"));
}

// An unknown name is refused, so a misspelled override in a test fails instead of leaving the real
// body in place.
TEST_F(Dispatch, ReplacesOnlyBodiesThatExist) {
    EXPECT_FALSE(dispatcher_.replace_body("load_app_confi", [](CommandContext&, const nlohmann::json&) {
        return Result<CommandReply>(CommandReply(nullptr));
    }));
}

// A body declared with state and arguments: state is looked up first, arguments are read once, then it runs.
struct CountArguments {
    double count;
    std::optional<std::string> note;
    // Maps each JSON key to a member. The optional note turns a null into an empty value, and the
    // body then reports it as "none".
    static constexpr auto fields =
        std::tuple{argument("count", &CountArguments::count), argument("note", &CountArguments::note)};
};

// Counts how often the body actually ran, showing that a failed state lookup or a bad argument
// never reaches it.
struct Counter {
    std::atomic<int> runs = 0;
};

Result<CommandReply> count_body(CommandContext&, Counter& counter, const CountArguments& args) {
    ++counter.runs;
    return CommandReply{{"count", args.count}, {"note", args.note ? *args.note : "none"}};
}

TEST(CommandDefinition, InjectsStateBeforeReadingArguments) {
    RecordingApp app;
    AppState state;
    CommandDefinition command = define_unlisted_command("count_things", CommandKind::Async, count_body);
    CommandContext context{app, state};

    // No Counter is managed, and count is also a string. The error names Counter, so state lookup
    // comes before argument reading.
    auto unmanaged = command.run(context, {{"count", "x"}});
    EXPECT_EQ(unmanaged.error(),
              "state not managed for `Counter` on command `count_things`. You must call `.manage()` before "
              "using this command");

    auto counter = std::make_shared<Counter>();
    state.manage(counter);
    // With state present, the argument now fails, and runs stays 0.
    EXPECT_EQ(command.run(context, {{"count", "x"}}).error(),
              "invalid args `count` for command `count_things`: invalid type: string \"x\", expected f64");
    EXPECT_EQ(counter->runs, 0);

    // The integer 2 is read as the double 2.0, and a null note becomes "none". Two successful runs
    // leave runs at 2.
    EXPECT_EQ(command.run(context, {{"count", 2}, {"note", nullptr}}).value(),
              (CommandReply{{"count", 2.0}, {"note", "none"}}));
    EXPECT_EQ(command.run(context, {{"count", 2}, {"note", "hi"}}).value().value()["note"], "hi");
    EXPECT_EQ(counter->runs, 2);
}

struct Ledger {};

Result<CommandReply> count_into_ledger(CommandContext&, Counter& counter, Ledger&) {
    ++counter.runs;
    return CommandReply(nullptr);
}

TEST(CommandDefinition, NamesTheFirstStateThatIsMissing) {
    RecordingApp app;
    AppState state;
    // Counter is managed but Ledger is not. The error names Ledger, the first state in parameter
    // order that is missing. Ledger is empty; only its presence is checked.
    CommandDefinition command = define_unlisted_command("count_into_ledger", CommandKind::Sync, count_into_ledger);
    CommandContext context{app, state};
    auto counter = std::make_shared<Counter>();
    state.manage(counter);

    EXPECT_EQ(command.run(context, {}).error(),
              "state not managed for `Ledger` on command `count_into_ledger`. You must call `.manage()` before "
              "using this command");
    state.manage(std::make_shared<Ledger>());
    EXPECT_TRUE(command.run(context, {}).ok());
    EXPECT_EQ(counter->runs, 1);
}

}  // namespace
}  // namespace pellora
