/*
 * Exercises the settings commands the way the UI calls them: by name, with a JSON argument object,
 * against a temporary home. The fixture builds a SettingsStore, an AutostartService and a
 * GlobalShortcut and hands them to AppState. Each call wraps the fixture's app and state in a
 * fresh CommandContext. FakeShortcutWindow records which key chords and mouse button are live and
 * refuses one key. The tests can then compare what is live with what load_config reads back from
 * the settings file, including after shortcut changes raced on several threads.
 */
#include "commands/settings_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "commands/command_registry.h"
#include "config/settings_file.h"
#include "config/settings_store.h"
#include "platform/main_window_control.h"
#include "shell/autostart_service.h"
#include "shell/global_shortcut.h"
#include "support/background_work.h"
#include "support/test_home.h"

namespace pellora {
namespace {

// The global-shortcut side of the window: records what is live, and can be told to refuse a chord.
class FakeShortcutWindow : public MainWindowControl {
public:
    // Everything except the shortcut calls answers with fixed successes, since these tests drive
    // no geometry, tray or focus.
    Result<std::vector<MonitorRect>> monitors() override { return std::vector<MonitorRect>{}; }
    Result<std::optional<MonitorRect>> current_monitor() override { return std::optional<MonitorRect>{}; }
    Result<WindowFrame> outer_frame() override { return WindowFrame{}; }
    bool knows_place() override { return true; }
    Status set_outer_size(std::uint32_t, std::uint32_t) override { return {}; }
    Status set_outer_position(std::int32_t, std::int32_t) override { return {}; }
    Result<bool> is_visible() override { return true; }
    Result<bool> is_minimized() override { return false; }
    Result<bool> is_maximized() override { return false; }
    Result<bool> is_always_on_top() override { return false; }
    Result<bool> is_in_foreground() override { return true; }
    Status show() override { return {}; }
    Status hide() override { return {}; }
    Status minimize() override { return {}; }
    Status unminimize() override { return {}; }
    Status maximize() override { return {}; }
    Status unmaximize() override { return {}; }
    Result<bool> set_always_on_top(bool enabled) override { return enabled; }
    DesktopAbilities abilities() override { return {true, true, true, true}; }
    Status focus() override { return {}; }
    Status raise_to_front() override { return {}; }
    Status install_resize_gesture(ResizeZoneRule) override { return {}; }
    void set_shortcut_handlers(std::function<void(ShortcutState)>, std::function<void()>) override {}
    Status build_tray(std::vector<TrayItem>, std::function<void(std::string_view)>) override { return {}; }
    Status activate_tray_item(std::string_view) override { return {}; }

    // Each call adds one chord, and only unregister_key_chords removes any. Two chords registered
    // at once therefore show up as nothing live in live().
    Status register_key_chord(const KeyChord& chord) override {
        std::this_thread::yield();  // widens the window in which overlapping changes could interleave
        std::lock_guard lock(mutex_);
        // Only the key is compared, so the key G with any modifiers is refused without being
        // added.
        if (chord.key == refused_key) return Error{"快捷键已被其他程序占用"};
        chords_.push_back(chord);
        return {};
    }
    Status unregister_key_chords() override {
        std::lock_guard lock(mutex_);
        chords_.clear();
        return {};
    }
    // 0 means no mouse shortcut: the tests expect 0 once a chord is set. The button is atomic
    // rather than guarded by the mutex.
    Status set_mouse_shortcut_button(std::uint8_t button) override {
        std::this_thread::yield();
        button_ = button;
        return {};
    }
    std::uint8_t mouse_shortcut_button() override { return button_; }

    // The live shortcut as the text it would be stored under (none when nothing is live).
    std::optional<std::string> live() {
        std::lock_guard lock(mutex_);
        // A mouse button is reported before any chord. A single chord is reported as Ctrl+key
        // whatever its modifiers, which fits because the tests register only Ctrl chords.
        if (button_ == 4) return "Mouse4";
        if (button_ == 5) return "Mouse5";
        if (chords_.size() == 1) return "Ctrl+" + chords_.front().key;
        return std::nullopt;
    }
    std::size_t chord_count() {
        std::lock_guard lock(mutex_);
        return chords_.size();
    }

    // Public so a test can change which key is refused. "G" is what the Ctrl+G case relies on.
    std::string refused_key = "G";

private:
    std::mutex mutex_;
    std::vector<KeyChord> chords_;
    std::atomic<std::uint8_t> button_{0};
};

// Drops events and exit requests. window is public so a test can set it to null and make
// window_control return null.
class FakeApp : public AppHandle {
public:
    void emit(std::string_view, const nlohmann::json&) override {}
    void exit(int) override {}
    MainWindowControl* window_control() override { return window; }
    MainWindowControl* window = nullptr;
};

class SettingsCommands : public ::testing::Test {
protected:
    // Indexes every application command by name, then places the shared services into AppState.
    // GlobalShortcut is given the workers of work_ and the same settings store.
    SettingsCommands() {
        for (auto& command : application_commands()) commands_.emplace(std::string(command.name), command);
        app_.window = &window_;
        state_.manage(settings_);
        state_.manage(autostart_);
        state_.manage(std::make_shared<GlobalShortcut>(work_.workers, *settings_));
    }

    // commands_.at throws for an unknown name, which the test then reports as a failure.
    Result<nlohmann::json> call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        // A fresh context per call over the same app and state, so calls from several threads
        // reach one GlobalShortcut and one store.
        CommandContext context{app_, state_};
        return commands_.at(name).run(context, args);
    }

    // Members initialise in declaration order. home_ comes first so the temporary home exists
    // before resolve_config_path runs for settings_, and autostart_ follows settings_ because it
    // is given *settings_.
    testing::TemporaryHome home_;
    std::shared_ptr<SettingsStore> settings_ = std::make_shared<SettingsStore>(resolve_config_path());
    std::shared_ptr<AutostartService> autostart_ = std::make_shared<AutostartService>(*settings_);
    FakeShortcutWindow window_;
    FakeApp app_;
    BackgroundWork work_;
    AppState state_;
    std::map<std::string, CommandDefinition> commands_;
};

TEST_F(SettingsCommands, LoadAndSavePreferencesReplyTheWholeRecord) {
    auto loaded = call("load_app_config");
    ASSERT_TRUE(loaded.ok());
    // With no settings file, loading returns the defaults, with opacity 0.86.
    EXPECT_EQ(loaded.value()["opacity"], 0.86);
    // Loading alone writes no config.json.
    EXPECT_FALSE(std::filesystem::exists(home_.config_folder() / "config.json"));

    auto saved = call("save_ui_preferences", {{"currentSite", "kimi"},
                                              {"aiOrder", {"kimi", "deepseek", "doubao", "qwen", "chatgpt", "gemini", "grok"}},
                                              {"opacity", 0.3},
                                              {"darkMode", true}});
    ASSERT_TRUE(saved.ok()) << saved.error();
    // The requested 0.3 comes back as 0.55, so the saved opacity is raised to that floor. The
    // reply is the whole record, not just the changed fields.
    EXPECT_EQ(saved.value()["opacity"], 0.55);
    EXPECT_EQ(saved.value()["currentSite"], "kimi");
    EXPECT_EQ(load_config().dark_mode, true);

    auto refused = call("save_ui_preferences",
                        {{"currentSite", "kimi"}, {"aiOrder", {"kimi"}}, {"opacity", 0.9}, {"darkMode", false}});
    // An aiOrder that misses fixed entries is refused as a whole, so the darkMode false sent with
    // it is not stored either.
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "AI 排序必须包含全部固定入口且不能重复");
    EXPECT_EQ(load_config().dark_mode, true);

    EXPECT_EQ(call("mark_first_run_complete").value()["firstRunCompleted"], true);
    // An empty timestamp is still accepted; the event is stored and the reply is null.
    EXPECT_EQ(call("record_usage_event", {{"siteId", "grok"}, {"at", ""}}).value(), nullptr);
    EXPECT_EQ(load_config().usage_events.size(), 1u);
}

TEST_F(SettingsCommands, StartAtLoginWritesTheEntryFirstAndStoresOnlyOnSuccess) {
    const auto entry = home_.root() / ".config/autostart/com.local.pellora.desktop";
    // Turning it off when no entry exists succeeds and leaves the stored value false.
    ASSERT_TRUE(call("set_autostart", {{"enabled", false}}).ok());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(load_config().autostart);

    // Enabling writes the desktop entry under the home's autostart folder before storing true.
    ASSERT_TRUE(call("set_autostart", {{"enabled", true}}).ok());
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(load_config().autostart);

    ASSERT_TRUE(call("set_autostart", {{"enabled", false}}).ok());
    EXPECT_FALSE(std::filesystem::exists(entry));

    // A file where the autostart folder belongs: the entry cannot be written and nothing is stored.
    std::filesystem::remove_all(entry.parent_path());
    // A plain file at the folder's path makes writing the entry fail, and the stored value must
    // stay false.
    std::ofstream(entry.parent_path()) << "not a folder";
    EXPECT_FALSE(call("set_autostart", {{"enabled", true}}).ok());
    EXPECT_FALSE(load_config().autostart);
}

TEST_F(SettingsCommands, StartUpBringsTheEntryInLineWithTheStoredSetting) {
    const auto entry = home_.root() / ".config/autostart/com.local.pellora.desktop";
    // A rewrite replaces the file, so an unchanged inode means it was left alone.
    auto inode = [&] {
        // Gives 0 when stat fails, for example when the entry is missing.
        struct stat info {};
        return ::stat(entry.c_str(), &info) == 0 ? info.st_ino : 0;
    };

    // First start: no settings file, start at login shows on, so the entry is registered.
    ASSERT_TRUE(autostart_->restore().ok());
    ASSERT_TRUE(std::filesystem::exists(entry));
    const auto first = inode();
    // An entry that already reads right is not written again.
    ASSERT_TRUE(autostart_->restore().ok());
    EXPECT_EQ(inode(), first);
    // One that names another program is.
    std::ofstream(entry, std::ios::trunc) << "[Desktop Entry]\nExec=/old/place/pellora\n";
    // An Exec line pointing elsewhere is rewritten. The entry is read back to confirm the old path
    // is gone and an Exec line is still there.
    ASSERT_TRUE(autostart_->restore().ok());
    std::ifstream written(entry);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("/old/place"), std::string::npos);
    EXPECT_NE(text.find("Exec="), std::string::npos);

    // Stored off: an entry left behind is removed.
    AppConfig config = load_config();
    config.autostart = false;
    // The settings file is written directly, so restore must read the off value from disk.
    ASSERT_TRUE(save_config(config_path().value(), config));
    ASSERT_TRUE(autostart_->restore().ok());
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(SettingsCommands, ShortcutChangesTheLiveRegistrationFirstAndStoresAfter) {
    // Blanks around the text are trimmed before it is stored and made live.
    ASSERT_TRUE(call("register_shortcut", {{"shortcut", "  Ctrl+A  "}}).ok());
    EXPECT_EQ(load_config().shortcut, "Ctrl+A");
    EXPECT_EQ(window_.live(), "Ctrl+A");

    // A text with no modifier fails validation, and the Ctrl+A chord stays live.
    auto invalid = call("register_shortcut", {{"shortcut", "A"}});
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error(), "快捷键需要至少一个修饰键和一个按键");
    EXPECT_EQ(window_.live(), "Ctrl+A");

    auto unparsable = call("register_shortcut", {{"shortcut", "Ctrl+Foo"}});
    ASSERT_FALSE(unparsable.ok());
    EXPECT_EQ(unparsable.error(), "无法识别的快捷键按键：Foo");
    EXPECT_EQ(window_.live(), "Ctrl+A");

    // Any letter case of the mouse word is stored as Mouse5. Switching to a mouse button removes
    // every chord.
    ASSERT_TRUE(call("register_shortcut", {{"shortcut", "mouse5"}}).ok());
    EXPECT_EQ(load_config().shortcut, "Mouse5");
    EXPECT_EQ(window_.mouse_shortcut_button(), 5);
    EXPECT_EQ(window_.chord_count(), 0u);

    // Refused chord: nothing live any more, the selector and the stored text stay.
    auto refused = call("register_shortcut", {{"shortcut", "Ctrl+G"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(window_.mouse_shortcut_button(), 5);
    EXPECT_EQ(load_config().shortcut, "Mouse5");

    ASSERT_TRUE(call("register_shortcut", {{"shortcut", "Ctrl+B"}}).ok());
    // Going back to a chord clears the mouse button to 0.
    EXPECT_EQ(window_.mouse_shortcut_button(), 0);
    ASSERT_TRUE(call("clear_shortcut").ok());
    EXPECT_EQ(window_.live(), std::nullopt);
    EXPECT_EQ(load_config().shortcut, std::nullopt);

    // With no window control, the command fails with its own message.
    app_.window = nullptr;
    EXPECT_EQ(call("register_shortcut", {{"shortcut", "Ctrl+A"}}).error(), "主窗口不可用");
}

// Recording lets go of the live shortcut, so pressing the one already set is recorded rather than acted on; the
// end of the recording makes the stored shortcut live again, a new one stored meanwhile included.
TEST_F(SettingsCommands, RecordingAShortcutHoldsTheLiveOneUntilItEnds) {
    ASSERT_TRUE(call("register_shortcut", {{"shortcut", "Ctrl+A"}}).ok());
    // While recording, neither chords nor the mouse button are live, so pressing the set shortcut
    // reaches the recorder.
    ASSERT_TRUE(call("set_shortcut_recording", {{"enabled", true}}).ok());
    EXPECT_EQ(window_.live(), std::nullopt);
    EXPECT_EQ(window_.mouse_shortcut_button(), 0);
    ASSERT_TRUE(call("set_shortcut_recording", {{"enabled", false}}).ok());
    EXPECT_EQ(window_.live(), "Ctrl+A");

    ASSERT_TRUE(call("register_shortcut", {{"shortcut", "Mouse4"}}).ok());
    ASSERT_TRUE(call("set_shortcut_recording", {{"enabled", true}}).ok());
    EXPECT_EQ(window_.mouse_shortcut_button(), 0);
    // A shortcut stored during recording still goes to the settings file. Ending the recording
    // then makes Ctrl+B live, not the Mouse4 that was held.
    ASSERT_TRUE(call("register_shortcut", {{"shortcut", "Ctrl+B"}}).ok());
    ASSERT_TRUE(call("set_shortcut_recording", {{"enabled", false}}).ok());
    EXPECT_EQ(window_.live(), "Ctrl+B");
    EXPECT_EQ(window_.mouse_shortcut_button(), 0);
    EXPECT_EQ(load_config().shortcut, "Ctrl+B");
}

// Each round starts five threads, four registering and one clearing, in an order the scheduler
// picks. Whichever call lands last, the stored and live shortcuts must agree, with nullopt on both
// sides when the clear lands last.
TEST_F(SettingsCommands, OverlappingShortcutChangesLeaveTheStoredShortcutLive) {
    const std::vector<nlohmann::json> changes = {{{"shortcut", "Ctrl+A"}}, {{"shortcut", "Mouse4"}},
                                                 {{"shortcut", "Ctrl+B"}}, {{"shortcut", "Mouse5"}}, nullptr};
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        threads.reserve(changes.size());
        for (const auto& change : changes)
            threads.emplace_back([&, change] {
                if (change.is_null()) {
                    (void)call("clear_shortcut");
                } else {
                    (void)call("register_shortcut", change);
                }
            });
        for (auto& thread : threads) thread.join();
        // Checked only after every thread has joined, so only each round's final state counts.
        EXPECT_EQ(load_config().shortcut, window_.live()) << "round " << round;
    }
}

}  // namespace
}  // namespace pellora
