// The manager's state rules and its failure table, with a scripted runtime in place of real processes.

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>
#include <map>
#include <sys/stat.h>

#include "mihomo/manager.h"
#include "mihomo_test_support.h"
#include "support/test_home.h"

namespace pellora {
namespace {

using testing::PortHolder;
using Outcome = ProcessWait::Outcome;

// This test program's transfers; no test here stops them.
TransferRegistry transfers;

// Stands in for a spawned core; it carries only the pid that kill records and that the expected
// error texts name, such as 1000.
class FakeChild final : public MihomoChild {
public:
    explicit FakeChild(std::uint32_t pid) : pid_(pid) {}
    std::uint32_t pid() const override { return pid_; }

private:
    std::uint32_t pid_;
};

// The handle that open_process gives out; it keeps the pid so that wait can record which process
// the manager waited on.
class FakeWatch final : public MihomoProcessWatch {
public:
    explicit FakeWatch(std::uint32_t process_id) : pid(process_id) {}
    std::uint32_t pid;
};

// How opening a process by id comes out.
struct Opening {
    // Opens yields a watch. Gone yields no watch and sets the gone flag. Fails yields neither, so
    // only the error text reaches the manager. A default Opening opens with an empty error.
    enum Kind { Opens, Gone, Fails } kind = Opens;
    std::string error;
};

// A runtime that follows a script and records what it was asked.
class ScriptedRuntime final : public MihomoRuntime {
public:
    // Every spawn asserts that the manager asks for exactly this path.
    explicit ScriptedRuntime(std::filesystem::path config_path) : config_path_(std::move(config_path)) {}

    // Script: one entry per spawn (a pid, or an error text), per open, per kill and per wait; an empty script
    // means success (spawn gives pid 1000, 1001, …).
    std::deque<Result<std::uint32_t>> spawns;
    std::deque<Opening> openings;
    std::deque<Status> kills;
    std::deque<ProcessWait> waits;
    // Runs inside every wait, while the manager waits for a core's end.
    std::function<void()> during_wait;

    // Record.
    int spawn_count = 0;
    // Each record lists pids in call order, so tests can compare whole vectors such as {1000}.
    std::vector<std::uint32_t> opened;
    std::vector<std::uint32_t> killed;
    std::vector<std::uint32_t> waited;

    const std::filesystem::path& config_path() const override { return config_path_; }

    // Each call counts first and then takes a scripted entry if there is one, so scripted entries
    // still use up numbers: after one scripted error, the next unscripted spawn is pid 1001, not
    // 1000.
    Result<std::unique_ptr<MihomoChild>> spawn(const std::filesystem::path& path) override {
        EXPECT_EQ(path, config_path_);
        ++spawn_count;
        Result<std::uint32_t> next = 1000u + static_cast<std::uint32_t>(spawn_count - 1);
        if (!spawns.empty()) {
            next = spawns.front();
            spawns.pop_front();
        }
        // The scripted text is passed on unchanged, which lets tests compare the manager's message
        // with it word for word.
        if (!next) return Error{next.error()};
        return std::unique_ptr<MihomoChild>(std::make_unique<FakeChild>(next.value()));
    }

    // The pid is recorded before the script is read, so a failed or gone opening still shows in
    // opened.
    MihomoProcessOpening open_process(std::uint32_t pid) override {
        opened.push_back(pid);
        Opening next = take(openings, Opening{});
        MihomoProcessOpening result;
        if (next.kind == Opening::Opens) result.watch = std::make_unique<FakeWatch>(pid);
        result.gone = next.kind == Opening::Gone;
        result.error = next.error;
        return result;
    }

    // Takes ownership of the child. The pid is recorded whatever the scripted status, so a failing
    // kill still counts in killed.
    Status kill(std::unique_ptr<MihomoChild> child) override {
        killed.push_back(child->pid());
        return take(kills, Status{});
    }

    // Every wait in these tests is expected to use a 5000 ms limit; any other limit fails the
    // running test.
    ProcessWait wait(MihomoProcessWatch& watch, std::chrono::milliseconds limit) override {
        EXPECT_EQ(limit, std::chrono::milliseconds(5000));
        // The cast holds because this runtime's open_process creates only FakeWatch objects.
        waited.push_back(static_cast<FakeWatch&>(watch).pid);
        // The hook runs before the scripted result is taken, so a test can act while the manager
        // is still inside its wait.
        if (during_wait) during_wait();
        return take(waits, ProcessWait{});
    }

private:
    // Moves the front entry out and pops it, or returns the fallback once the script is used up.
    template <class T>
    static T take(std::deque<T>& script, T fallback) {
        if (script.empty()) return fallback;
        T next = std::move(script.front());
        script.pop_front();
        return next;
    }
    std::filesystem::path config_path_;
};

// The fixture hands ownership of the runtime to the manager and keeps a raw pointer to it for
// scripting and for reading its records.
class ManagerTest : public ::testing::Test {
protected:
    ManagerTest() {
        // Spawn compares against this path, and the file tests read the manager's config_path,
        // which they expect under this home.
        auto owned = std::make_unique<ScriptedRuntime>(home.config_folder() / "mihomo.yaml");
        runtime = owned.get();
        // Ports here are open before the start or never: a short wait tells the two apart.
        manager = std::make_unique<MihomoManager>(
            std::move(owned), transfers, MihomoManagerOptions{.proxy_port_wait = std::chrono::milliseconds(200)});
    }

    // plan(7890, 9090) gives the config text "mixed-port: 7890\n", node "HK 01" and those two
    // ports. The controller port defaults to 1 where a test does not care about it.
    MihomoLaunchPlan plan(std::uint16_t proxy_port, std::uint16_t controller_port = 1) const {
        return MihomoLaunchPlan{"mixed-port: " + std::to_string(proxy_port) + "\n", "HK 01", "12-34", proxy_port,
                                controller_port};
    }

    // ordered_json keeps the snapshot's key order, so tests can compare the dump as one exact
    // string.
    std::string status_json() const {
        nlohmann::ordered_json json = manager->status_snapshot();
        return json.dump();
    }

    // Declared before manager, home is built first and destroyed last, so the configuration folder
    // outlives the manager that writes into it.
    testing::TemporaryHome home;
    ScriptedRuntime* runtime = nullptr;
    std::unique_ptr<MihomoManager> manager;
};

// A new manager reports no route and no remembered configuration, and every status field is false
// or null.
TEST_F(ManagerTest, FreshManagerHasNothing) {
    EXPECT_FALSE(manager->is_process_alive());
    EXPECT_FALSE(manager->current_route());
    EXPECT_FALSE(manager->current_config_text());
    EXPECT_EQ(
        status_json(),
        R"({"running":false,"proxyAvailable":false,"proxyPort":null,"controllerPort":null,"currentNode":null,"message":null,"failure":null})");
}

// The failure field is set only when report_stopped is given a ProxyFailure. A later report
// without one clears it back to null.
TEST_F(ManagerTest, StatusJsonKeepsItsKeyOrder) {
    manager->confirm_route(plan(7890, 9090));
    manager->report_stopped("失败了");
    EXPECT_EQ(
        status_json(),
        R"({"running":false,"proxyAvailable":false,"proxyPort":7890,"controllerPort":9090,"currentNode":"HK 01","message":"失败了","failure":null})");
    // The cause goes with the status it explains, and leaves with it.
    manager->report_stopped("停了", ProxyFailure::CoreGaveUp);
    EXPECT_EQ(nlohmann::ordered_json(manager->status_snapshot())["failure"], "coreGaveUp");
    manager->report_unavailable("节点不可用");
    EXPECT_TRUE(nlohmann::ordered_json(manager->status_snapshot())["failure"].is_null());
}

// The configuration is expected with mode 0600 inside a 0700 folder. Masking with 0777 drops the
// file-type bits before the compare.
TEST_F(ManagerTest, StartWritesAPrivateFileAndRunsTheCore) {
    ASSERT_TRUE(manager->start_process("first: 1\n").ok());
    EXPECT_TRUE(manager->is_process_alive());
    EXPECT_EQ(manager->current_config_text(), "first: 1\n");
    EXPECT_EQ(testing::read_text_file(manager->config_path()), "first: 1\n");
    struct stat file {}, folder {};
    ASSERT_EQ(::stat(manager->config_path().c_str(), &file), 0);
    ASSERT_EQ(::stat(manager->config_path().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600);
    EXPECT_EQ(folder.st_mode & 0777, 0700);
    ProxyStatus status = manager->status_snapshot();
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(status.proxy_available);
    EXPECT_FALSE(status.message);

    // A second start stops the first core before it spawns the next.
    ASSERT_TRUE(manager->start_process("second: 2\n").ok());
    // killed {1000} shows that the first core went through kill before spawn number 2, which gets
    // pid 1001.
    EXPECT_EQ(runtime->killed, std::vector<std::uint32_t>{1000});
    EXPECT_EQ(runtime->spawn_count, 2);
    EXPECT_EQ(manager->current_config_text(), "second: 2\n");
}

// With no running core, switch_route only writes and remembers the configuration; nothing is
// spawned.
TEST_F(ManagerTest, RememberedConfigDoesNotRestartTheCore) {
    MihomoLaunchPlan switched = plan(7890, 9090);
    switched.config = "kept: true\n";
    ASSERT_TRUE(manager->switch_route(switched).ok());
    EXPECT_EQ(manager->current_config_text(), "kept: true\n");
    EXPECT_EQ(testing::read_text_file(manager->config_path()), "kept: true\n");
    EXPECT_EQ(runtime->spawn_count, 0);
    EXPECT_FALSE(manager->is_process_alive());
}

TEST_F(ManagerTest, UnwritableConfigLeavesEverythingAsItWas) {
    ASSERT_TRUE(manager->start_process("old\n").ok());
    ProxyStatus before = manager->status_snapshot();
    // A folder where the file should be.
    std::filesystem::remove(manager->config_path());
    // With a directory at the config path the write fails. Both start and switch must then leave
    // the status, the remembered text and the running core untouched.
    std::filesystem::create_directory(manager->config_path());
    EXPECT_FALSE(manager->start_process("new\n").ok());
    EXPECT_EQ(manager->status_snapshot(), before);
    // A switch of the running core remembers nothing it could not write.
    MihomoLaunchPlan switched = plan(7890, 9090);
    switched.config = "new\n";
    EXPECT_FALSE(manager->switch_route(switched).ok());
    EXPECT_EQ(manager->current_config_text(), "old\n");
    EXPECT_TRUE(runtime->killed.empty());
    EXPECT_EQ(runtime->spawn_count, 1);
}

// The spawn's error becomes the status message, while the confirmed route's ports and node stay in
// place.
TEST_F(ManagerTest, SpawnFailureLandsInTheStatus) {
    manager->confirm_route(plan(7890, 9090));
    runtime->spawns.push_back(Error{"无法启动 mihomo"});
    Status started = manager->start_process("x\n");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "无法启动 mihomo");
    EXPECT_FALSE(manager->is_process_alive());
    EXPECT_FALSE(manager->current_config_text());
    EXPECT_EQ(
        status_json(),
        R"({"running":false,"proxyAvailable":false,"proxyPort":7890,"controllerPort":9090,"currentNode":"HK 01","message":"无法启动 mihomo","failure":null})");
}

// With no core, stop opens no process and keeps the message and route; only the running and
// proxy-available flags go false.
TEST_F(ManagerTest, StopWithoutCoreOnlyClearsTheFlags) {
    manager->confirm_route(plan(7890, 9090));
    manager->report_unavailable("节点不可用");
    ASSERT_TRUE(manager->stop_process().ok());
    ProxyStatus status = manager->status_snapshot();
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.proxy_available);
    EXPECT_EQ(status.message, "节点不可用");
    EXPECT_EQ(status.proxy_port, 7890);
    EXPECT_TRUE(runtime->opened.empty());
}

TEST_F(ManagerTest, RouteAndNodeChanges) {
    manager->report_stopped("旧消息");
    manager->confirm_route(plan(7890, 9090));  // no core: both flags false
    EXPECT_EQ(
        status_json(),
        R"({"running":false,"proxyAvailable":false,"proxyPort":7890,"controllerPort":9090,"currentNode":"HK 01","message":null,"failure":null})");
    EXPECT_EQ(manager->current_route(), (MihomoRoute{"HK 01", "12-34", 7890, 9090}));

    // With a core running, confirming a new route keeps both flags true.
    ASSERT_TRUE(manager->start_process("x\n").ok());
    manager->confirm_route(plan(7891, 9091));
    EXPECT_TRUE(manager->status_snapshot().running);
    EXPECT_TRUE(manager->status_snapshot().proxy_available);

    // The running core switched to another node: route, status and remembered configuration follow, no restart.
    MihomoLaunchPlan switched = plan(7891, 9091);
    switched.node = "JP 02";
    switched.config = "jp: 2\n";
    ASSERT_TRUE(manager->switch_route(switched).ok());
    EXPECT_EQ(manager->current_route()->node, "JP 02");
    EXPECT_EQ(manager->status_snapshot().current_node, "JP 02");
    EXPECT_EQ(manager->current_config_text(), "jp: 2\n");
    EXPECT_EQ(runtime->spawn_count, 1);

    // report_unavailable returns the updated snapshot: still running, but the proxy is not
    // available.
    ProxyStatus unavailable = manager->report_unavailable("当前节点不可用");
    EXPECT_TRUE(unavailable.running);
    EXPECT_FALSE(unavailable.proxy_available);
    EXPECT_EQ(unavailable.message, "当前节点不可用");

    // The route outlives the core.
    ASSERT_TRUE(manager->stop_process().ok());
    EXPECT_EQ(manager->current_route(), (MihomoRoute{"JP 02", "12-34", 7891, 9091}));
}

// One failed stop of a running core: what is said, and what the next stop does.
struct StopFailure {
    const char* name;
    Opening opening;
    Status kill;
    ProcessWait wait;
    std::string error;
    // Rows whose failure comes at or after the kill step expect one kill. A failed opening stops
    // the first stop before any kill.
    bool killed;
};

// Lets gtest print a failing row by its name instead of raw bytes.
void PrintTo(const StopFailure& failure, std::ostream* out) { *out << failure.name; }

class FailedStop : public ManagerTest, public ::testing::WithParamInterface<StopFailure> {};

// After the failed stop the scripts are empty, so the second stop's opening and wait succeed by
// default. killed stays unchanged, which shows that no second kill happens.
TEST_P(FailedStop, KeepsTheProcessAndWaitsForItAgainWithoutAKill) {
    const StopFailure& failure = GetParam();
    ASSERT_TRUE(manager->start_process("x\n").ok());
    ProxyStatus before = manager->status_snapshot();
    runtime->openings.push_back(failure.opening);
    runtime->kills.push_back(failure.kill);
    runtime->waits.push_back(failure.wait);

    Status stopped = manager->stop_process();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), failure.error);
    EXPECT_TRUE(manager->is_process_alive());
    // The failed stop must leave the snapshot exactly as it was after the start.
    EXPECT_EQ(manager->status_snapshot(), before);
    EXPECT_EQ(runtime->killed.size(), failure.killed ? 1u : 0u);

    // The next stop only waits for the same id, and succeeds once the end is seen.
    runtime->opened.clear();
    ASSERT_TRUE(manager->stop_process().ok());
    // The second stop opens the same id, 1000, again rather than any other.
    EXPECT_EQ(runtime->opened, std::vector<std::uint32_t>{1000});
    EXPECT_EQ(runtime->killed.size(), failure.killed ? 1u : 0u);
    EXPECT_FALSE(manager->is_process_alive());
    EXPECT_FALSE(manager->status_snapshot().running);
}

// The generator names each case after its row, so cases read as
// Table/FailedStop.KeepsTheProcessAndWaitsForItAgainWithoutAKill/CannotOpen.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedStop,
    ::testing::Values(
        StopFailure{"CannotOpen",
                    {Opening::Fails, "权限不足 (os error 1)"},
                    {},
                    {},
                    "无法等待 Mihomo 进程 1000 退出：权限不足 (os error 1)",
                    false},
        StopFailure{"KillFails", {}, Error{"无法结束进程 1000：boom"}, {}, "无法结束进程 1000：boom", true},
        StopFailure{"NoExitIn5000ms", {}, {}, {Outcome::TimedOut, ""}, "等待 Mihomo 进程 1000 退出超时", true},
        StopFailure{"WaitFails",
                    {},
                    {},
                    {Outcome::Failed, "Bad file descriptor (os error 9)"},
                    "等待 Mihomo 进程 1000 退出失败：Bad file descriptor (os error 9)",
                    true}),
    [](const auto& row) { return std::string(row.param.name); });

// A Gone opening counts as an end already seen, so stop succeeds with no kill.
TEST_F(ManagerTest, ACoreThatHasAlreadyEndedStopsWithoutAKill) {
    ASSERT_TRUE(manager->start_process("x\n").ok());
    runtime->openings.push_back({Opening::Gone, ""});
    ASSERT_TRUE(manager->stop_process().ok());
    EXPECT_TRUE(runtime->killed.empty());
    EXPECT_FALSE(manager->is_process_alive());
}

// Trace: stop 1 kills and times out; stop 2 only waits and times out; stop 3 fails to open; stop 4
// finds the process gone. Through all four stops the id stays 1000, and the core counts as alive
// until the last.
TEST_F(ManagerTest, AnAwaitedProcessThatStillDoesNotEndKeepsItsId) {
    ASSERT_TRUE(manager->start_process("x\n").ok());
    runtime->waits = {{Outcome::TimedOut, ""}, {Outcome::TimedOut, ""}};
    EXPECT_EQ(manager->stop_process().error(), "等待 Mihomo 进程 1000 退出超时");
    EXPECT_EQ(manager->stop_process().error(), "等待 Mihomo 进程 1000 退出超时");
    runtime->openings.push_back({Opening::Fails, "坏了"});
    EXPECT_EQ(manager->stop_process().error(), "无法等待 Mihomo 进程 1000 退出：坏了");
    EXPECT_TRUE(manager->is_process_alive());
    runtime->openings.push_back({Opening::Gone, ""});
    EXPECT_TRUE(manager->stop_process().ok());
    EXPECT_FALSE(manager->is_process_alive());
}

// The new text is already on disk when the stop of pid 1000 times out. Even so, the remembered
// text stays "old\n" and no spawn happens.
TEST_F(ManagerTest, StartWhileTheOldCoreCannotBeStoppedStartsNothing) {
    ASSERT_TRUE(manager->start_process("old\n").ok());
    runtime->waits.push_back({Outcome::TimedOut, ""});
    Status started = manager->start_process("new\n");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "等待 Mihomo 进程 1000 退出超时");
    EXPECT_EQ(runtime->spawn_count, 1);
    EXPECT_EQ(testing::read_text_file(manager->config_path()), "new\n");
    EXPECT_EQ(manager->current_config_text(), "old\n");

    // Once the old core's end is seen, the next start goes ahead.
    ASSERT_TRUE(manager->start_process("new\n").ok());
    EXPECT_EQ(runtime->spawn_count, 2);
    EXPECT_EQ(runtime->killed, std::vector<std::uint32_t>{1000});
}

// during_wait starts a thread that asks for status and liveness while stop is still waiting, then
// waits up to 30 s for the answer. If those questions blocked until the wait returned, the answer
// could not arrive in time, because the wait only returns after this hook does.
TEST_F(ManagerTest, StateQuestionsAnswerWhileAStopWaitsForTheCore) {
    ASSERT_TRUE(manager->start_process("x\n").ok());
    std::promise<bool> alive;
    std::future<bool> answer = alive.get_future();
    std::thread asker;
    bool answered_in_time = false;
    runtime->during_wait = [&] {
        // The thread captures locals by reference. It is joined right after stop_process returns,
        // before those locals go out of scope.
        asker = std::thread([&] {
            (void)manager->status_snapshot();
            alive.set_value(manager->is_process_alive());
        });
        answered_in_time = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };
    ASSERT_TRUE(manager->stop_process().ok());
    asker.join();
    EXPECT_TRUE(answered_in_time);
    // Until its end is seen, the core still counts as there.
    EXPECT_TRUE(answer.get());
    EXPECT_FALSE(manager->is_process_alive());
}

// The first scripted spawn error is retried, and the retry gets pid 1001. The listening PortHolder
// lets the port check pass within the fixture's 200 ms wait.
TEST_F(ManagerTest, StartWithRouteTriesTwiceAndWaitsForThePort) {
    PortHolder proxy;
    runtime->spawns.push_back(Error{"第一次失败"});
    ProxyStatus status = manager->start_with_route(plan(proxy.port(), 9090));
    EXPECT_EQ(runtime->spawn_count, 2);
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(status.proxy_available);
    EXPECT_FALSE(status.message);
    EXPECT_EQ(status.proxy_port, proxy.port());
    EXPECT_EQ(status.current_node, "HK 01");
}

// With both attempts failing, the message is the second error, and the route is still remembered.
TEST_F(ManagerTest, StartWithRouteReportsTheSecondSpawnError) {
    runtime->spawns = {Error{"第一次失败"}, Error{"第二次失败"}};
    ProxyStatus status = manager->start_with_route(plan(7890, 9090));
    EXPECT_EQ(status.message, "第二次失败");
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.proxy_available);
    EXPECT_EQ(manager->current_route(), (MihomoRoute{"HK 01", "12-34", 7890, 9090}));
}

// Ports from pick_free_ports have no listener, so the 200 ms port wait runs out. The manager then
// stops the core, that wait times out, and both failures end up in one message while the process
// still counts as alive.
TEST_F(ManagerTest, PortNeverReadyAndStopFailsToo) {
    const FreePorts closed = pick_free_ports().value();
    runtime->waits.push_back({Outcome::TimedOut, ""});
    ProxyStatus status = manager->start_with_route(plan(closed.proxy_port, closed.controller_port));
    const std::string message = status.message.value_or("");
    EXPECT_TRUE(message.starts_with("代理核心已启动，但本地代理端口 " + std::to_string(closed.proxy_port) + " 在 "))
        << message;
    EXPECT_TRUE(message.ends_with("；停止失败：等待 Mihomo 进程 1000 退出超时")) << message;
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.proxy_available);
    EXPECT_TRUE(manager->is_process_alive());
}

// The rows fit a linear growth from the 4000 ms base: 640 KiB adds 20000 ms, and 2 KiB, 1/320 of
// that, adds 62.5 ms, cut to 62. 64 MiB would add far more and stops at 94000.
TEST(ProxyPortWait, GrowsWithTheConfigurationWithinItsBound) {
    using std::chrono::milliseconds;
    const std::vector<std::pair<std::size_t, milliseconds>> cases{
        {0, milliseconds(4000)},                       // nothing to read
        {2 * 1024, milliseconds(4062)},                // ten nodes
        {640 * 1024, milliseconds(24000)},             // some five thousand nodes
        {std::size_t{64} << 20, milliseconds(94000)},  // far beyond any subscription: bounded
    };
    for (const auto& [bytes, wait] : cases) EXPECT_EQ(proxy_port_wait_for(milliseconds(4000), bytes), wait) << bytes;
}

// A listening port answers within the budget.
TEST(WaitForPort, AnswersWhenThePortAcceptsAndGivesUpAfterItsBudget) {
    PortHolder open;
    EXPECT_TRUE(wait_for_port(open.port(), std::chrono::milliseconds(500)));
    const FreePorts closed = pick_free_ports().value();
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_port(closed.proxy_port, std::chrono::milliseconds(300)));
    // The lower bound on elapsed time checks that a closed port gets its whole budget before
    // wait_for_port gives up.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace pellora
