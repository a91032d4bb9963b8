/*
 * Exercises SettingsStore and the store_* helpers built on it, which keep the settings in a JSON
 * file at config_path() inside a private TemporaryHome. Loading only reads: a missing or unusable
 * file gives the defaults, and a partly damaged one keeps every value that can still be read. Each
 * change runs under the store's lock, edits an AppConfig and writes the indented JSON to a
 * temporary file named after the process and a counter, which then replaces the target. A failed
 * edit or write leaves the old file and no temporary file behind. An unusable file is moved to a
 * ".bad" backup on the first save over it or by settle_unusable_file, which reports through the
 * notice sink.
 */
#include "config/settings_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "config/app_config_json.h"
#include "support/odd_disks.h"
#include "support/test_home.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

// A missing file opens no stream and yields an empty string, which the reader thread below skips.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Parent folders are created first; a path whose parent exists gets a plain file, which is how a
// file is put where the config folder should be.
void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Only the permission bits are returned; a failed stat is reported and yields 0, which fails any
// mode comparison.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Sorted so the listing compares with a fixed list whatever order the directory gives; the tests
// use it to show that no temporary file is left.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A usable file that differs from the defaults in several places: one node, a left edge, pinned,
// "kimi", autostart off and only two sites in aiOrder, so loading must repair the order.
const std::string VALID =
    R"({"firstRunCompleted":true,"nodes":[{"name":"HK","nodeType":"ss","server":"hk","port":443,"raw":{"a":1}}],)"
    R"("currentNode":"HK","window":{"width":500,"height":700,"edge":"left","edgeHidden":false,"pinned":true},)"
    R"("currentSite":"kimi","aiOrder":["grok","chatgpt"],"usageEvents":[],"opacity":0.9,"autostart":false})";

// The members are built in declaration order, so home exists before path is taken from it and path
// before the store is opened on it.
class StoredSettings : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    fs::path path = home.config_folder() / "config.json";
    SettingsStore settings{path};
};

TEST_F(StoredSettings, TheFileLiesInTheConfigFolderOfTheIdentifier) {
    auto resolved = config_path();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, path);
}

// Loading without a file also leaves the config folder uncreated.
TEST_F(StoredSettings, WithoutAFileEveryReaderGetsTheDefaultsAndNothingIsCreated) {
    AppConfig config = settings.load();
    EXPECT_FALSE(config.first_run_completed);
    EXPECT_EQ(config.window.width, 430.0);
    EXPECT_EQ(config.window.height, 800.0);
    EXPECT_EQ(config.window.edge, "right");
    EXPECT_EQ(config.current_site, AiSiteId::Deepseek);
    EXPECT_EQ(config.ai_order, default_ai_order());
    EXPECT_EQ(config.opacity, 0.86);
    EXPECT_TRUE(config.autostart);
    EXPECT_FALSE(fs::exists(home.config_folder()));
}

// All cases share one path, and each write replaces the previous content. Only one leading byte
// order mark is allowed, and anything after the object but blanks makes the whole file unusable.
TEST_F(StoredSettings, UnusableFilesGiveTheDefaults) {
    const std::pair<const char*, std::string> cases[] = {
        {"only_mark", "\xEF\xBB\xBF"},
        {"empty", ""},
        {"two_marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + VALID},
        {"text_after", VALID + " x"},
        {"cut_short", VALID.substr(0, VALID.size() / 2)},
        {"not_an_object", "[1,2]"},
    };
    for (const auto& [name, content] : cases) {
        write_file(path, content);
        AppConfig config = settings.load();
        EXPECT_FALSE(config.first_run_completed) << name;
        EXPECT_TRUE(config.nodes.empty()) << name;
        EXPECT_EQ(config.ai_order, default_ai_order()) << name;
        EXPECT_EQ(read_file(path), content) << name;  // loading never writes
    }
}

TEST_F(StoredSettings, OneByteOrderMarkAndTrailingBlanksAreAccepted) {
    write_file(path, "\xEF\xBB\xBF" + VALID + "\r\n  \n");
    AppConfig config = settings.load();
    EXPECT_TRUE(config.first_run_completed);
    EXPECT_EQ(config.current_site, AiSiteId::Kimi);
    ASSERT_TRUE(store_autostart(settings, true).ok());
    std::string saved = read_file(path);
    // rfind with position 0 only matches at the start, so this checks that the saved text begins
    // without the mark and with two-space indentation; the last check shows no trailing newline is
    // written.
    EXPECT_EQ(saved.rfind("{\n  \"firstRunCompleted\": true,", 0), 0u);
    EXPECT_EQ(saved.back(), '}');
}

TEST_F(StoredSettings, TheOrderRepairReachesTheDiskOnlyWithTheNextChange) {
    write_file(path, VALID);
    // ["grok","chatgpt"] repaired as in the settings_changes cases: the five missing sites go
    // before Chatgpt in order, then Gemini after it.
    const std::vector<AiSiteId> repaired = {AiSiteId::Grok,  AiSiteId::Deepseek, AiSiteId::Doubao, AiSiteId::Qwen,
                                            AiSiteId::Kimi,  AiSiteId::Chatgpt,  AiSiteId::Gemini};
    EXPECT_EQ(settings.load().ai_order, repaired);
    EXPECT_EQ(read_file(path), VALID);
    // Any store rewrites the whole file, so the repaired order is saved together with the
    // untouched node.
    auto saved = store_first_run_complete(settings);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.value().ai_order, repaired);
    auto reread = parse_app_config(read_file(path));
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(reread.value().ai_order, repaired);
    EXPECT_EQ(reread.value().nodes.size(), 1u);
}

TEST_F(StoredSettings, ASaveWritesExactlyTheIndentedTextPrivately) {
    ::umask(0);
    auto saved = store_usage_event(settings, AiSiteId::Grok, "2024-05-01T10:00:00.000Z");
    ::umask(022);
    ASSERT_TRUE(saved.ok()) << saved.error();
    auto expected = write_app_config_pretty(saved.value());
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(read_file(path), expected.value());
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(home.config_folder()), 0700u);
    EXPECT_EQ(folder_entries(home.config_folder()), std::vector<std::string>{"config.json"});
    EXPECT_EQ(settings.load().usage_events.size(), 1u);
}

// A start stores what it already found (the chosen node, the route, the first-run mark): the file is then left
// alone, its time included, and a real change still writes.
TEST_F(StoredSettings, AChangeThatChangesNothingLeavesTheFileUntouched) {
    ASSERT_TRUE(store_current_node(settings, "HK").ok());
    // A fixed past modification time; a save that wrote the file would replace it with the current
    // time.
    const timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
    auto modified = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mtim.tv_sec;
    };
    // Storing the node already stored writes nothing, so the time stays; a different node does
    // write.
    ASSERT_TRUE(store_current_node(settings, "HK").ok());
    EXPECT_EQ(modified(), 946684800);
    ASSERT_TRUE(store_current_node(settings, "JP").ok());
    EXPECT_NE(modified(), 946684800);
}

TEST_F(StoredSettings, EachStoreChangesOnlyItsOwnSettings) {
    write_file(path, VALID);
    // The snapshot sets position, size, monitor and pinned but keeps the edge read from VALID.
    WindowPlacement placement{-20, 30, 640, 900, "HDMI-1"};

    auto snapshot = store_window_snapshot(settings, placement, false);
    ASSERT_TRUE(snapshot.ok());
    const WindowState& window = snapshot.value().window;
    EXPECT_EQ(window.x, -20.0);
    EXPECT_EQ(window.y, 30.0);
    EXPECT_EQ(window.width, 640.0);
    EXPECT_EQ(window.height, 900.0);
    EXPECT_EQ(window.monitor_name, "HDMI-1");
    EXPECT_FALSE(window.pinned);
    EXPECT_EQ(window.edge, "left");  // kept

    ASSERT_TRUE(store_window_pinned(settings, true).ok());
    // Docking sets edge and hidden state, keeps the earlier pin, and clears the monitor because
    // the placement has none.
    auto docked = store_docked_window(settings, WindowPlacement{1, 2, 3, 4, std::nullopt}, DockEdge::Right, true);
    ASSERT_TRUE(docked.ok());
    EXPECT_EQ(docked.value().window.edge, "right");
    EXPECT_TRUE(docked.value().window.edge_hidden);
    EXPECT_TRUE(docked.value().window.pinned);  // kept
    EXPECT_EQ(docked.value().window.monitor_name, std::nullopt);

    EXPECT_EQ(store_current_node(settings, "B").value().current_node, "B");
    EXPECT_EQ(store_current_node(settings, "C").value().current_node, "C");

    PersistedMihomoRoute route{7897, 9097, "secret"};
    // With the route marked unavailable the node is stored but no route is kept. With it available
    // the route is stored, even with no node. When not running the stored route stays as it was.
    auto unavailable = store_proxy_route(settings, "D", route, true, false);
    ASSERT_TRUE(unavailable.ok());
    EXPECT_EQ(unavailable.value().current_node, "D");
    EXPECT_FALSE(unavailable.value().mihomo_route);
    auto available = store_proxy_route(settings, std::nullopt, route, true, true);
    ASSERT_TRUE(available.ok());
    EXPECT_EQ(available.value().current_node, std::nullopt);
    ASSERT_TRUE(available.value().mihomo_route);
    EXPECT_EQ(available.value().mihomo_route->secret, "secret");
    auto stopped = store_proxy_route(settings, "E", PersistedMihomoRoute{1, 2, "other"}, false, true);
    ASSERT_TRUE(stopped.ok());
    EXPECT_EQ(stopped.value().mihomo_route->proxy_port, 7897);  // never cleared or replaced when not running

    EXPECT_FALSE(store_autostart(settings, true).value().autostart == false);
    EXPECT_EQ(store_shortcut(settings, "  Ctrl+Shift+K ").value().shortcut, "Ctrl+Shift+K");
    // A blank shortcut clears it, following the same trimming as set_shortcut.
    EXPECT_EQ(store_shortcut(settings, "   ").value().shortcut, std::nullopt);
    ASSERT_TRUE(store_shortcut(settings, "Mouse5").ok());
    EXPECT_EQ(clear_stored_shortcut(settings).value().shortcut, std::nullopt);

    auto events = store_usage_event(settings, AiSiteId::Qwen, "t1");
    ASSERT_TRUE(events.ok());
    // Events are appended in call order, so the second one sits at index 1.
    events = store_usage_event(settings, AiSiteId::Qwen, "t2");
    ASSERT_EQ(events.value().usage_events.size(), 2u);
    EXPECT_EQ(events.value().usage_events[1].at, "t2");

    auto preferences = store_ui_preferences(settings, AiSiteId::Grok, default_ai_order(), 0.2, true);
    ASSERT_TRUE(preferences.ok());
    EXPECT_EQ(preferences.value().opacity, 0.55);
    EXPECT_EQ(preferences.value().current_site, AiSiteId::Grok);

    // Every store saved what it returned.
    auto on_disk = parse_app_config(read_file(path));
    ASSERT_TRUE(on_disk.ok());
    // Comparing the serialized texts compares every field; the node from VALID survived all the
    // stores above.
    EXPECT_EQ(write_app_config_pretty(on_disk.value()).value(), write_app_config_pretty(preferences.value()).value());
    EXPECT_TRUE(on_disk.value().first_run_completed);
    EXPECT_EQ(on_disk.value().nodes.size(), 1u);
}

TEST_F(StoredSettings, AFailedChangeSavesNothing) {
    write_file(path, VALID);
    // The first store has a one-site order and the second a NaN opacity; both refusals leave the
    // file byte for byte as written.
    auto refused = store_ui_preferences(settings, AiSiteId::Grok, {AiSiteId::Grok}, 0.8, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "AI 排序必须包含全部固定入口且不能重复");
    refused = store_ui_preferences(settings, AiSiteId::Grok, default_ai_order(), std::nan(""), true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "透明度必须是有效数字");
    EXPECT_EQ(read_file(path), VALID);
}

// The raw field is built from parsed YAML, so these nodes carry a real raw value through saving.
std::vector<ProxyNode> subscription_nodes(std::initializer_list<const char*> names) {
    std::vector<ProxyNode> nodes;
    for (const char* name : names) {
        nodes.push_back(ProxyNode{name, "ss", "s", 443, flat_value_of(YAML::Load(std::string("name: ") + name + "\nport: 443"))});
    }
    return nodes;
}

TEST_F(StoredSettings, SubscriptionsAreStoredWithTheirChosenNode) {
    // No node is current yet, so the first one is chosen; the URL is trimmed before it is stored.
    auto stored = store_subscription(settings, " https://sub.example/a ", "2024-05-01", subscription_nodes({"A", "B"}));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().chosen_node, "A");
    EXPECT_EQ(stored.value().config.subscription_url, "https://sub.example/a");
    EXPECT_EQ(stored.value().config.proxy_updated_at, "2024-05-01");
    EXPECT_EQ(settings.load().nodes.size(), 2u);

    // The refusal keeps the URL and the nodes saved by the first call.
    auto empty = store_subscription(settings, "https://sub.example/b", std::nullopt, {});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "订阅没有可用节点");
    EXPECT_EQ(settings.load().subscription_url, "https://sub.example/a");
}

TEST_F(StoredSettings, TheDefaultSubscriptionNeverReplacesTheUsersOwnAddress) {
    const std::string DEFAULT_URL = "https://updates.example/update/subscription.yaml";
    struct Case {
        const char* name;
        std::optional<std::string> saved_url;
        bool applied;
    };
    // The default replaces the saved address only when there is none, it is blank, or it equals
    // the default after trimming.
    const Case cases[] = {
        {"no_saved_address", std::nullopt, true},
        {"blank_saved_address", "   ", true},
        {"saved_default", DEFAULT_URL, true},
        {"saved_default_with_blanks", "  " + DEFAULT_URL + "\n", true},
        {"users_own_address", "https://mine.example/sub", false},
    };
    for (const Case& c : cases) {
        // Each case starts from no file or from one written directly by save_config with a single
        // node "OLD".
        fs::remove(path);
        if (c.saved_url) {
            AppConfig config;
            config.subscription_url = c.saved_url;
            config.nodes = subscription_nodes({"OLD"});
            ASSERT_TRUE(save_config(path, config).ok());
        }
        auto stored = store_default_subscription(settings, DEFAULT_URL, std::nullopt, subscription_nodes({"N1", "N2"}));
        ASSERT_TRUE(stored.ok()) << c.name;
        EXPECT_TRUE(fs::exists(path)) << c.name;  // written either way
        if (c.applied) {
            EXPECT_EQ(stored.value().chosen_node, "N1") << c.name;
            EXPECT_EQ(stored.value().config.subscription_url, DEFAULT_URL) << c.name;
        } else {
            // When the user's address is kept, no node is chosen and the old nodes stay on disk.
            EXPECT_EQ(stored.value().chosen_node, std::nullopt) << c.name;
            EXPECT_EQ(stored.value().config.subscription_url, c.saved_url) << c.name;
            EXPECT_EQ(settings.load().nodes.at(0).name, "OLD") << c.name;
        }
    }
}

TEST_F(StoredSettings, ChangesFromManyThreadsAreAllKept) {
    // 8 threads of 20 events each must leave exactly 160 events, so a lost update between two
    // writers shows up as a short count.
    constexpr int THREADS = 8;
    constexpr int EVENTS_PER_THREAD = 20;
    std::atomic<bool> writers_done{false};
    std::atomic<int> torn_reads{0};
    std::atomic<int> reads{0};

    // A reader without the lock must always see a whole file, old or new.
    std::thread reader([&] {
        while (!writers_done.load()) {
            std::string content = read_file(path);
            // Before the first save there is no file yet; that empty read is neither a read nor a
            // torn one.
            if (content.empty()) continue;
            ++reads;
            if (!parse_app_config(content).ok()) ++torn_reads;
        }
    });
    std::vector<std::thread> writers;
    writers.reserve(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < EVENTS_PER_THREAD; ++i) {
                std::string at = std::to_string(t) + ":" + std::to_string(i);
                EXPECT_TRUE(store_usage_event(settings, AiSiteId::Kimi, at).ok());
            }
        });
    }
    // Alongside the event writers, one thread alternates pinned and another alternates autostart.
    // Their last calls (i = 19, odd) leave x at 19, pinned false and autostart false.
    writers.emplace_back([this] {
        for (int i = 0; i < EVENTS_PER_THREAD; ++i) {
            EXPECT_TRUE(store_window_snapshot(settings, WindowPlacement{i, i, 500, 600, "M"}, i % 2 == 0).ok());
        }
    });
    writers.emplace_back([this] {
        for (int i = 0; i < EVENTS_PER_THREAD; ++i) EXPECT_TRUE(store_autostart(settings, i % 2 == 0).ok());
    });
    for (auto& writer : writers) writer.join();
    // Set only after every writer has joined, so the reader keeps reading for the whole run.
    writers_done = true;
    reader.join();

    AppConfig config = settings.load();
    ASSERT_EQ(config.usage_events.size(), static_cast<std::size_t>(THREADS * EVENTS_PER_THREAD));
    // Each thread's events arrived in its own order.
    std::vector<int> next(THREADS, 0);
    for (const UsageEvent& event : config.usage_events) {
        int thread = std::stoi(event.at.substr(0, event.at.find(':')));
        int index = std::stoi(event.at.substr(event.at.find(':') + 1));
        EXPECT_EQ(index, next[thread]++);
    }
    EXPECT_EQ(config.window.x, EVENTS_PER_THREAD - 1.0);
    EXPECT_FALSE(config.window.pinned);
    EXPECT_FALSE(config.autostart);
    EXPECT_EQ(torn_reads.load(), 0) << "of " << reads.load();
    EXPECT_EQ(folder_entries(home.config_folder()), std::vector<std::string>{"config.json"});
}

TEST_F(StoredSettings, AFailedSaveLeavesTheTargetAndNoTemporaryFile) {
    // A folder where the file should be: the rename fails.
    fs::create_directories(path);
    auto refused = store_autostart(settings, false);
    ASSERT_FALSE(refused.ok());
    // The system's sentence, without a number that means nothing to a user.
    EXPECT_NE(refused.error().find(std::strerror(EISDIR)), std::string::npos) << refused.error();
    EXPECT_EQ(refused.error().find("os error"), std::string::npos) << refused.error();
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(folder_entries(home.config_folder()), std::vector<std::string>{"config.json"});
    fs::remove(path);

    // A file where the folder should be.
    fs::remove_all(home.config_folder());
    write_file(home.config_folder(), "not a folder");
    ASSERT_FALSE(store_autostart(settings, false).ok());
    fs::remove(home.config_folder());

    // The writer's own failure: nothing is touched.
    write_file(path, VALID);
    // A null YAML key cannot be written as a JSON key, so serialization fails before any file is
    // opened.
    auto unwritable = settings.update([](AppConfig& config) -> Status {
        config.nodes.push_back(ProxyNode{"n", "ss", "s", 1, flat_value_of(YAML::Load("~: x"))});
        return {};
    });
    ASSERT_FALSE(unwritable.ok());
    EXPECT_EQ(unwritable.error(), "key must be a string");
    EXPECT_EQ(read_file(path), VALID);
    EXPECT_EQ(folder_entries(home.config_folder()), std::vector<std::string>{"config.json"});
}

TEST_F(StoredSettings, AStaleTemporaryFileFailsOneSaveAndIsRemoved) {
    write_file(path, VALID);
    // The counter's next value names the temporary file the next save will use:
    // ".config.json.<pid>.<counter>.tmp".
    std::uint64_t next = peek_temp_name_counter();
    fs::path stale = temporary_save_path(path, next);
    EXPECT_EQ(stale.filename().string(), ".config.json." + std::to_string(::getpid()) + "." + std::to_string(next) + ".tmp");
    write_file(stale, "left over");

    // The temporary file is created exclusively, so the leftover one fails this save with EEXIST
    // and is then removed along with it.
    auto failed = store_autostart(settings, true);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("File exists"), std::string::npos) << failed.error();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(read_file(path), VALID);

    ASSERT_TRUE(store_autostart(settings, true).ok());
    EXPECT_TRUE(settings.load().autostart);
    // The counter advances once for each save attempt, failed or not: two attempts, two steps.
    EXPECT_EQ(peek_temp_name_counter(), next + 2);
}

TEST_F(StoredSettings, AnUnusableFileIsKeptBesideTheFirstSaveOverIt) {
    const std::string damaged = VALID + " x";
    write_file(path, damaged);
    ::chmod(path.c_str(), 0644);
    fs::path backup = unusable_config_backup_path(path);
    EXPECT_EQ(backup.filename(), "config.json.bad");

    auto saved = store_autostart(settings, false);
    ASSERT_TRUE(saved.ok()) << saved.error();
    // The first save moves the unusable file aside and writes the defaults plus this one change.
    EXPECT_EQ(read_file(backup), damaged);
    EXPECT_EQ(mode_of(backup), 0600u);
    auto fresh = settings.load();
    EXPECT_FALSE(fresh.autostart);
    EXPECT_TRUE(fresh.nodes.empty());  // the defaults plus the one change

    // The next saves meet a usable file and leave the backup alone.
    ASSERT_TRUE(store_autostart(settings, true).ok());
    EXPECT_EQ(read_file(backup), damaged);
    EXPECT_EQ(folder_entries(home.config_folder()), (std::vector<std::string>{"config.json", "config.json.bad"}));
}

TEST_F(StoredSettings, AMissingFileNeedsNoBackup) {
    ASSERT_TRUE(store_autostart(settings, false).ok());
    EXPECT_FALSE(fs::exists(unusable_config_backup_path(path)));
}

TEST_F(StoredSettings, AChangeThatThrowsReleasesTheLock) {
    // The thrown exception's text becomes the error; no file is written, and the next store would
    // hang here if the lock were still held.
    auto failed = settings.update([](AppConfig&) -> Status { throw std::runtime_error("boom"); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "boom");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(store_first_run_complete(settings).ok());
}

TEST_F(StoredSettings, AChangeCanYieldAValueOfItsOwn) {
    // update_returning hands back the change's own value together with the config that was saved.
    auto updated = settings.update_returning<int>([](AppConfig& config) -> Result<int> {
        config.opacity = 0.6;
        return 42;
    });
    ASSERT_TRUE(updated.ok());
    EXPECT_EQ(updated.value().value, 42);
    EXPECT_EQ(updated.value().config.opacity, 0.6);
    EXPECT_EQ(settings.load().opacity, 0.6);
}

TEST_F(StoredSettings, TwoStoresOnTwoPathsShareNeitherTheirLockNorTheirFile) {
    const fs::path other_path = home.root() / "other" / "config.json";
    SettingsStore other{other_path};
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // This store's change holds its lock until the other store has finished a change of its own.
    auto holding = std::async(std::launch::async, [&] {
        return settings.update([&](AppConfig& config) -> Status {
            entered.set_value();
            (void)released.wait_for(std::chrono::seconds(60));
            config.opacity = 0.6;
            return {};
        });
    });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto meanwhile = std::async(std::launch::async, [&] { return store_autostart(other, false); });
    const bool finished = meanwhile.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Released before the checks, so a failed expectation never leaves the holding thread waiting.
    release.set_value();
    EXPECT_TRUE(finished) << "the other store waited for this store's lock";
    ASSERT_TRUE(meanwhile.get().ok());
    ASSERT_TRUE(holding.get().ok());

    // Each file holds only its own change: the other file has autostart off and the default
    // opacity, this one the default autostart and 0.6.
    EXPECT_FALSE(load_config(other_path).autostart);
    EXPECT_EQ(load_config(other_path).opacity, default_config().opacity);
    EXPECT_TRUE(settings.load().autostart);
    EXPECT_EQ(settings.load().opacity, 0.6);
}

// A file damaged in one place keeps every value that can still be read, whatever the kind of damage.
TEST_F(StoredSettings, DamageInOnePlaceKeepsEveryOtherValue) {
    // Inserting with a replace of length 0 adds a subscription URL before currentNode, so the
    // first case can damage a text value.
    const std::string with_url =
        std::string(VALID).replace(VALID.find("\"currentNode\""), 0, R"("subscriptionUrl":"https://sub.example/a",)");
    struct Case {
        const char* name;
        std::string content;
        std::function<void(const AppConfig&)> lost;  // what the damage took
        const char* label;                           // how the notice names it
    };
    // Each case damages one value in its own way: a byte that is not UTF-8 in the URL, a string
    // opacity, a site name in the wrong case, and a boolean width. Each loses only that value and
    // is named in the notice by its label.
    const Case cases[] = {
        {"broken_byte_in_a_text",
         std::string(with_url).replace(with_url.find("sub.example"), 3,
                                       "s\xFF"
                                       "b"),
         [](const AppConfig& c) { EXPECT_EQ(c.subscription_url, std::nullopt); }, "订阅地址"},
        {"wrong_type_of_a_key", std::string(VALID).replace(VALID.find("0.9"), 3, "\"0.9\""),
         [](const AppConfig& c) { EXPECT_EQ(c.opacity, default_config().opacity); }, "透明度"},
        {"unknown_site", std::string(VALID).replace(VALID.find("\"kimi\""), 6, "\"Kimi\""),
         [](const AppConfig& c) { EXPECT_EQ(c.current_site, default_config().current_site); }, "当前站点"},
        {"one_field_of_the_window", std::string(VALID).replace(VALID.find("\"width\":500"), 11, "\"width\":true"),
         [](const AppConfig& c) { EXPECT_EQ(c.window.width, default_config().window.width); }, "窗口位置和大小"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        write_file(path, test.content);
        AppConfig loaded = settings.load();
        test.lost(loaded);
        EXPECT_TRUE(loaded.first_run_completed);
        EXPECT_FALSE(loaded.autostart);
        ASSERT_EQ(loaded.nodes.size(), 1u);
        EXPECT_EQ(loaded.nodes[0].name, "HK");
        EXPECT_EQ(loaded.current_node, "HK");
        EXPECT_TRUE(loaded.window.pinned);
        EXPECT_EQ(loaded.window.edge, "left");
        EXPECT_EQ(read_file(path), test.content);  // loading never writes

        std::vector<std::string> told;
        settings.set_notice_sink([&](const std::string& text) { told.push_back(text); });
        // Settling moves the damaged file to the backup, tells the sink once with the label and
        // the backup path, and writes the readable values in its place.
        settings.settle_unusable_file();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(test.label), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(unusable_config_backup_path(path).string()), std::string::npos) << told[0];
        EXPECT_EQ(read_file(unusable_config_backup_path(path)), test.content);

        // A restart reads what was saved in its place: the same values, now without damage.
        SettingsStore restarted{path};
        EXPECT_FALSE(load_config_reporting(path).unusable_file_present);
        EXPECT_EQ(write_app_config_pretty(restarted.load()).value(), write_app_config_pretty(loaded).value());
        // The backup is removed so the next case's settle meets no backup from this one.
        fs::remove(unusable_config_backup_path(path));
    }
}

TEST_F(StoredSettings, OneBadNodeCostsOnlyThatNode) {
    // A second node with port 65536, above the 16-bit port range, is inserted before the closing
    // bracket of the node list.
    const std::string two = std::string(VALID).replace(
        VALID.find(']'), 0, R"(,{"name":"JP","nodeType":"ss","server":"jp","port":65536,"raw":{}})");
    write_file(path, two);
    auto loaded = load_config_reporting(path);
    ASSERT_TRUE(loaded.partly_read);
    ASSERT_EQ(loaded.config.nodes.size(), 1u);
    EXPECT_EQ(loaded.config.nodes[0].name, "HK");
    // Only the bad node is dropped; the file is marked partly read and the loss is listed as one
    // node.
    EXPECT_EQ(loaded.unreadable, std::vector<std::string>{"节点（1 项）"});
}

// What stands in the file's place is never read when it is no regular file or far larger than any settings, so
// the start neither waits nor fills the memory; it is moved aside and the settings start afresh.
TEST_F(StoredSettings, OddFilesInTheFilesPlaceAreSetAsideUnread) {
    fs::create_directories(path.parent_path());
    const fs::path fifo = home.root() / "fifo";
    // A named pipe; opening it for reading would block, so the load must decide from its type
    // without opening it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path sparse = home.root() / "sparse";
    {
        std::ofstream(sparse).put('{');
        // Resizing makes a sparse file whose size exceeds the 128 MiB limit without using that
        // much disk.
        fs::resize_file(sparse, std::uint64_t{2} * 1024 * 1024 * 1024);
    }
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* told;
    };
    const Case cases[] = {
        {"link_to_a_fifo", [&] { fs::create_symlink(fifo, path); }, "不是普通文件"},
        {"a_fifo_itself", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "不是普通文件"},
        {"link_to_dev_zero", [&] { fs::create_symlink("/dev/zero", path); }, "不是普通文件"},
        {"sparse_two_gigabytes", [&] { fs::create_symlink(sparse, path); }, "超过 128 MiB 的上限"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        test.plant();
        EXPECT_EQ(settings.load().ai_order, default_ai_order());
        std::vector<std::string> told;
        settings.set_notice_sink([&](const std::string& text) { told.push_back(text); });
        settings.settle_unusable_file();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(test.told), std::string::npos) << told[0];
        EXPECT_NE(told[0].find("config.json.bad"), std::string::npos) << told[0];
        // The thing itself moved aside, what it leads to untouched; a usable file now stands in its place.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(unusable_config_backup_path(path))));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        ASSERT_TRUE(store_autostart(settings, false).ok());
        EXPECT_FALSE(SettingsStore{path}.load().autostart);
        fs::remove(unusable_config_backup_path(path));
        fs::remove(path);
    }
    // The sparse target is still 2 GiB, so moving the link aside neither read nor changed it.
    EXPECT_EQ(fs::file_size(sparse), std::uint64_t{2} * 1024 * 1024 * 1024);
}

// A full disk and a read-only one fail the save with a text that names the file and says what to do; the file
// keeps what it held, as a restart shows.
TEST_F(StoredSettings, SavesOnAFullOrReadOnlyDiskSayWhereAndKeepTheFile) {
    struct Case {
        const char* name;
        std::function<testing::MountedFolder(const fs::path&)> disk;
        const char* told;
    };
    const Case cases[] = {
        {"full",
         [&](const fs::path& folder) {
             // A 64 KiB tmpfs on the config folder; the file is written and the disk filled only
             // when the mount worked.
             auto disk = testing::MountedFolder::tmpfs(folder, std::size_t{64} * 1024);
             if (disk.mounted()) {
                 write_file(path, VALID);
                 disk.fill();
             }
             return disk;
         },
         "磁盘空间不足"},
        {"read_only",
         [&](const fs::path& folder) {
             // The file is written before the folder is mounted read-only, so the save fails on a
             // file that already exists.
             write_file(path, VALID);
             return testing::MountedFolder::read_only(folder);
         },
         "只读"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto disk = test.disk(home.config_folder());
        // Without mount rights the whole test is skipped; this returns from the test, so later
        // cases do not run either.
        if (!disk.mounted()) GTEST_SKIP() << "no right to mount here";
        auto refused = store_autostart(settings, true);
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().find(test.told), std::string::npos) << refused.error();
        EXPECT_NE(refused.error().find(path.string()), std::string::npos) << refused.error();
        EXPECT_NE(refused.error().find("再试"), std::string::npos) << refused.error();
        // A fresh store reads the file as it was before the failed save: autostart off and the one
        // node from VALID.
        AppConfig restarted = SettingsStore{path}.load();
        EXPECT_FALSE(restarted.autostart);
        EXPECT_EQ(restarted.nodes.size(), 1u);
    }
}

TEST(SettingsStoreWithoutAPlace, GivesTheDefaultsAndRefusesEveryChangeWithItsReason) {
    // A store built from an error has no path: it loads the defaults and refuses every change with
    // that error's text.
    SettingsStore nowhere{Result<fs::path>(Error{"临时文件夹不属于当前用户：/tmp/Pellora"})};
    EXPECT_EQ(nowhere.load().ai_order, default_ai_order());
    EXPECT_TRUE(nowhere.load().autostart);
    auto refused = store_autostart(nowhere, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "临时文件夹不属于当前用户：/tmp/Pellora");
}

}  // namespace
}  // namespace pellora
