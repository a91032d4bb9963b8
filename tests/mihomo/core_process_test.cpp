// The manager with the real child-process runner and the stand-in core as a real process.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include "mihomo/core_restarts.h"
#include "mihomo/manager.h"
#include "mihomo_test_support.h"
#include "support/test_home.h"
#include "support/waiting.h"

namespace pellora {
namespace {

using testing::node_from_yaml;

// This test program's transfers; no test here stops them.
TransferRegistry transfers;

class CoreProcess : public ::testing::Test {
protected:
    ~CoreProcess() override { (void)manager->stop_process(); }

    MihomoLaunchPlan plan_for(const std::string& extra_keys = "") {
        config.nodes = {node_from_yaml("{name: HK 01, type: ss, server: hk.example.net, port: 1" + extra_keys + "}"),
                        node_from_yaml("{name: JP 02, type: ss, server: jp.example.net, port: 2}")};
        auto plan = prepare_route(config, "HK 01", std::nullopt);
        EXPECT_TRUE(plan.ok());
        return plan.value();
    }

    int running_cores() const { return testing::processes_mentioning(manager->config_path().string()); }

    testing::TemporaryHome home;
    std::shared_ptr<MihomoManager> manager = create_mihomo_manager(transfers, PELLORA_STANDIN_MIHOMO);
    AppConfig config;
};

TEST_F(CoreProcess, StartsRunningAndAvailableThenStopsAndFreesItsPorts) {
    const MihomoLaunchPlan plan = plan_for();
    const int zombies_before = testing::zombie_children();
    ProxyStatus status = manager->start_with_route(plan);
    EXPECT_EQ(status, (ProxyStatus{true, true, plan.proxy_port, plan.controller_port, "HK 01", std::nullopt}));
    EXPECT_TRUE(manager->is_process_alive());
    EXPECT_EQ(running_cores(), 1);
    EXPECT_EQ(manager->current_config_text(), plan.config);

    // The core took its configuration from the file: the controller wants the plan's secret.
    httplib::Client controller("127.0.0.1", plan.controller_port);
    EXPECT_EQ(controller.Get("/proxies/Manual")->status, 401);
    controller.set_bearer_token_auth(plan.secret.c_str());
    auto group = controller.Get("/proxies/Manual");
    ASSERT_TRUE(group);
    EXPECT_EQ(nlohmann::json::parse(group->body)["now"], "HK 01");

    ASSERT_TRUE(manager->stop_process().ok());
    EXPECT_FALSE(manager->is_process_alive());
    EXPECT_EQ(running_cores(), 0);
    EXPECT_EQ(testing::zombie_children(), zombies_before);
    EXPECT_TRUE(ports_available(plan.proxy_port, plan.controller_port));
    status = manager->status_snapshot();
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.proxy_available);
    EXPECT_EQ(status.proxy_port, plan.proxy_port);
}

TEST_F(CoreProcess, OverlappingStartsLeaveExactlyOneCoreAndNoneAfterTheStop) {
    const MihomoLaunchPlan plan = plan_for();
    std::vector<std::thread> starts;
    std::atomic<int> started = 0;
    starts.reserve(10);
    for (int i = 0; i < 10; ++i)
        starts.emplace_back([&] {
            if (manager->start_process(plan.config).ok()) ++started;
        });
    for (auto& start : starts) start.join();
    EXPECT_EQ(started, 10);
    EXPECT_EQ(running_cores(), 1);
    EXPECT_TRUE(wait_for_port(plan.proxy_port, PROXY_PORT_WAIT));

    ASSERT_TRUE(manager->stop_process().ok());
    EXPECT_EQ(running_cores(), 0);
    EXPECT_TRUE(ports_available(plan.proxy_port, plan.controller_port));
}

TEST_F(CoreProcess, ComesBackOnTheSavedRouteAfterAStop) {
    const MihomoLaunchPlan first = plan_for();
    ASSERT_TRUE(manager->start_with_route(first).proxy_available);
    ASSERT_TRUE(manager->stop_process().ok());

    config.mihomo_route = PersistedMihomoRoute{first.proxy_port, first.controller_port, first.secret};
    auto again = prepare_route(config, "JP 02", std::nullopt);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->proxy_port, first.proxy_port);
    EXPECT_EQ(again->controller_port, first.controller_port);
    EXPECT_EQ(again->secret, first.secret);
    EXPECT_TRUE(manager->start_with_route(again.value()).proxy_available);
}

TEST_F(CoreProcess, RestartOnTheSameRouteReplacesTheCore) {
    const MihomoLaunchPlan plan = plan_for();
    ASSERT_TRUE(manager->start_with_route(plan).proxy_available);
    EXPECT_TRUE(manager->start_with_route(plan).proxy_available);
    EXPECT_EQ(running_cores(), 1);
}

TEST_F(CoreProcess, ACoreThatNeverOpensItsPortIsStoppedAndReported) {
    // A core that never opens its port costs the whole wait: a short one here.
    manager =
        create_mihomo_manager(transfers, PELLORA_STANDIN_MIHOMO, {.proxy_port_wait = std::chrono::milliseconds(200)});
    const MihomoLaunchPlan plan = plan_for(", standin-no-mixed-port: true");
    ProxyStatus status = manager->start_with_route(plan);
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.proxy_available);
    EXPECT_EQ(status.message.value_or("").rfind(
                  "代理核心已启动，但本地代理端口 " + std::to_string(plan.proxy_port) + " 在 1 秒内没有就绪。", 0),
              0u)
        << status.message.value_or("");
    EXPECT_FALSE(manager->is_process_alive());
    EXPECT_EQ(running_cores(), 0);
    EXPECT_TRUE(ports_available(plan.proxy_port, plan.controller_port));
}

// A core that refuses its configuration (two nodes of one name, as the real core refuses) ends at once: the
// start says so then, with the core's own reason, long before the port wait is over, and no unasked end is told.
TEST_F(CoreProcess, ACoreThatRefusesItsConfigurationIsReportedAtOnceWithItsReason) {
    manager = create_mihomo_manager(transfers, PELLORA_STANDIN_MIHOMO, {.proxy_port_wait = std::chrono::seconds(60)});
    std::atomic<int> unasked_ends = 0;
    manager->set_unasked_end_listener([&](const ProxyStatus&) { ++unasked_ends; });
    config.nodes = {node_from_yaml("{name: HK 01, type: ss, server: a.example.net, port: 1}"),
                    node_from_yaml("{name: HK 01, type: ss, server: b.example.net, port: 2}")};
    auto refused = prepare_route(config, "HK 01", std::nullopt);
    ASSERT_TRUE(refused.ok());

    const auto started = std::chrono::steady_clock::now();
    ProxyStatus status = manager->start_with_route(refused.value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.proxy_available);
    ASSERT_TRUE(status.message);
    EXPECT_EQ(status.message->rfind(std::string(CORE_ENDED_AT_START_TEXT) + std::string(CORE_REASON_MARK), 0), 0u)
        << *status.message;
    EXPECT_EQ(status.failure, ProxyFailure::ConfigRefused);
    EXPECT_NE(status.message->find("duplicate name 'HK 01'"), std::string::npos) << *status.message;
    EXPECT_EQ(manager->status_snapshot(), status);
    EXPECT_FALSE(manager->is_process_alive());

    // The next start works, and stopping it ends the test's window: the refused core was never an unasked end.
    EXPECT_TRUE(manager->start_with_route(plan_for()).proxy_available);
    ASSERT_TRUE(manager->stop_process().ok());
    EXPECT_EQ(unasked_ends.load(), 0);
}

TEST_F(CoreProcess, AChattyCoreIsNeverBlockedByItsOutput) {
    // Far more than a pipe holds, on both streams, before the core opens its ports.
    EXPECT_TRUE(manager->start_with_route(plan_for(", standin-noise-kib: 4096")).proxy_available);
}

// A missing core is told as such, with where it belongs and the one thing that helps.
TEST_F(CoreProcess, AMissingCoreExecutableIsReportedAsMissing) {
    const std::filesystem::path core = home.root() / "no-such-folder" / "mihomo";
    manager = create_mihomo_manager(transfers, core);
    ProxyStatus status = manager->start_with_route(plan_for());
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.proxy_available);
    EXPECT_EQ(status.failure, ProxyFailure::CoreMissing);
    EXPECT_EQ(status.message,
              "找不到代理核心程序：Pellora 所在的文件夹中缺少 mihomo（" + core.string() +
                  "），需要代理的网站暂时无法打开，其他网站不受影响。请重新安装 Pellora 以恢复代理核心，"
                  "更新代理节点无法解决此问题");
    EXPECT_FALSE(manager->is_process_alive());
}

// An executable that is no core ends at once without reading its configuration: it is told as a broken core that
// a new installation mends, and what it wrote is no detail of the notice when it is not text.
TEST_F(CoreProcess, AnExecutableOfTheWrongKindIsReportedAsABrokenCore) {
    for (const char* output : {R"(printf '\377\376oops\n')", "echo 'unknown flag: -f'"}) {
        const std::filesystem::path core = home.root() / "mihomo";
        std::ofstream(core) << "#!/bin/sh\n" << output << "\nexit 1\n";
        std::filesystem::permissions(core, std::filesystem::perms::owner_all);
        manager = create_mihomo_manager(transfers, core);
        ProxyStatus status = manager->start_with_route(plan_for());
        EXPECT_FALSE(status.running);
        EXPECT_EQ(status.failure, ProxyFailure::CoreMissing) << output;
        EXPECT_EQ(status.message, std::string(CORE_BROKEN_TEXT)) << output;
    }
}

// A core killed from outside leaves the slot within 2 s, reaped, and the listener hears the status once; a core
// stopped on purpose is never reported as such an end.
TEST_F(CoreProcess, ACoreThatEndsUnaskedIsSeenReapedAndReported) {
    std::mutex mutex;
    std::vector<ProxyStatus> heard;
    manager->set_unasked_end_listener([&](const ProxyStatus& status) {
        std::lock_guard lock(mutex);
        heard.push_back(status);
    });
    auto heard_count = [&] {
        std::lock_guard lock(mutex);
        return heard.size();
    };
    const MihomoLaunchPlan plan = plan_for();
    const int zombies_before = testing::zombie_children();
    ASSERT_TRUE(manager->start_with_route(plan).proxy_available);
    const std::vector<pid_t> cores = testing::pids_mentioning(manager->config_path().string());
    ASSERT_EQ(cores.size(), 1u);

    ASSERT_EQ(::kill(cores.front(), SIGKILL), 0);
    ASSERT_TRUE(testing::eventually([&] { return heard_count() == 1; }, std::chrono::seconds(2)));
    const ProxyStatus expected{false,
                               false,
                               plan.proxy_port,
                               plan.controller_port,
                               "HK 01",
                               std::string(CORE_ENDED_TEXT),
                               ProxyFailure::CoreEnded};
    EXPECT_EQ(heard.front(), expected);
    EXPECT_EQ(manager->status_snapshot(), expected);
    EXPECT_FALSE(manager->is_process_alive());
    EXPECT_EQ(testing::zombie_children(), zombies_before);

    // The next start runs on the same route; stopping it, or replacing it, is no unasked end.
    EXPECT_TRUE(manager->start_with_route(plan).proxy_available);
    EXPECT_TRUE(manager->start_with_route(plan).proxy_available);
    ASSERT_TRUE(manager->stop_process().ok());
    EXPECT_EQ(manager->status_snapshot().message, std::nullopt);
    // The sentinel: a core killed after those is heard next, so a report of theirs would have come before it.
    ASSERT_TRUE(manager->start_with_route(plan).proxy_available);
    const std::vector<pid_t> last = testing::pids_mentioning(manager->config_path().string());
    ASSERT_EQ(last.size(), 1u);
    ASSERT_EQ(::kill(last.front(), SIGKILL), 0);
    ASSERT_TRUE(testing::eventually([&] { return heard_count() >= 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(heard_count(), 2u);
}

// A core killed again and again is started again three times, each time after a longer pause, then left down
// with a status that says so; nothing starts it after that.
TEST_F(CoreProcess, ACoreThatKeepsEndingIsRestartedABoundedNumberOfTimesThenGivenUp) {
    const MihomoLaunchPlan plan = plan_for();
    std::mutex mutex;
    std::vector<ProxyStatus> reported;
    int restarts_made = 0;
    auto restarts = std::make_unique<CoreRestarts>(
        CoreRestartHooks{
            .restart =
                [&] {
                    {
                        std::lock_guard lock(mutex);
                        ++restarts_made;
                    }
                    return manager->start_with_route(plan);
                },
            .give_up = [&] { return manager->report_stopped(std::string(CORE_GAVE_UP_TEXT)); },
            .report =
                [&](const ProxyStatus& status) {
                    std::lock_guard lock(mutex);
                    reported.push_back(status);
                },
        },
        CoreRestartOptions{.attempts = 3, .first_pause = std::chrono::milliseconds(20)});
    manager->set_unasked_end_listener([&](const ProxyStatus&) { restarts->core_ended(); });
    auto reports = [&] {
        std::lock_guard lock(mutex);
        return reported;
    };
    auto running_core = [&] {
        std::vector<pid_t> cores = testing::pids_mentioning(manager->config_path().string());
        return cores.size() == 1 && manager->status_snapshot().running ? cores.front() : 0;
    };
    ASSERT_TRUE(manager->start_with_route(plan).proxy_available);
    for (std::size_t round = 1; round <= 3; ++round) {
        const pid_t core = running_core();
        ASSERT_NE(core, 0);
        ASSERT_EQ(::kill(core, SIGKILL), 0);
        ASSERT_TRUE(testing::eventually([&] { return reports().size() == round; }, std::chrono::seconds(10)));
        EXPECT_TRUE(reports().back().proxy_available) << round;
        EXPECT_TRUE(testing::eventually([&] { return running_core() != 0 && running_core() != core; }));
    }
    ASSERT_EQ(::kill(running_core(), SIGKILL), 0);
    ASSERT_TRUE(testing::eventually([&] { return reports().size() == 4; }, std::chrono::seconds(10)));
    EXPECT_FALSE(reports().back().running);
    EXPECT_EQ(reports().back().message, std::string(CORE_GAVE_UP_TEXT));
    restarts->stop();
    EXPECT_EQ(restarts_made, 3);
    EXPECT_FALSE(manager->is_process_alive());
}

// The restarts of the program over the stand-in core, as the application wires them: the restart is the start
// on the plan, the give-up reports the crash loop, and every spawn is told to the restarts.
class CoreRestartsOverStandIn : public CoreProcess {
protected:
    ~CoreRestartsOverStandIn() override {
        if (restarts) restarts->stop();
    }

    void start_restarts(CoreRestartOptions options) {
        restarts = std::make_unique<CoreRestarts>(
            CoreRestartHooks{
                .restart = [this] { return manager->start_with_route(restart_plan); },
                .give_up =
                    [this] {
                        return manager->report_stopped(std::string(CORE_GAVE_UP_TEXT), ProxyFailure::CoreGaveUp);
                    },
                .report =
                    [this](const ProxyStatus& status) {
                        std::lock_guard lock(mutex);
                        reported.push_back(status);
                    },
            },
            options);
        manager->set_unasked_end_listener([this](const ProxyStatus&) { restarts->core_ended(); });
        manager->set_start_listener([this] { restarts->core_started(); });
    }

    // Kills the running core and answers what the restarts reported for that end.
    ProxyStatus crash_and_hear() {
        const std::vector<pid_t> cores = testing::pids_mentioning(manager->config_path().string());
        EXPECT_EQ(cores.size(), 1u);
        if (cores.size() != 1) return {};
        const std::size_t before = reports().size();
        EXPECT_EQ(::kill(cores.front(), SIGKILL), 0);
        EXPECT_TRUE(testing::eventually([&] { return reports().size() == before + 1; }, std::chrono::seconds(10)));
        return reports().back();
    }

    std::vector<ProxyStatus> reports() {
        std::lock_guard lock(mutex);
        return reported;
    }

    MihomoLaunchPlan restart_plan = plan_for();
    std::mutex mutex;
    std::vector<ProxyStatus> reported;
    std::unique_ptr<CoreRestarts> restarts;
};

// After the restarts gave up, the user's own start (a retry, a refresh, a node choice) begins a new count: a crash
// soon after it is restarted again, however short the core ran.
TEST_F(CoreRestartsOverStandIn, AStartByTheUserBeginsANewCountOfRestarts) {
    start_restarts({.attempts = 1, .first_pause = std::chrono::milliseconds(20), .steady_run = std::chrono::hours(1)});
    ASSERT_TRUE(manager->start_with_route(restart_plan).proxy_available);
    EXPECT_TRUE(crash_and_hear().proxy_available);
    EXPECT_EQ(crash_and_hear().failure, ProxyFailure::CoreGaveUp);
    EXPECT_FALSE(manager->is_process_alive());

    ASSERT_TRUE(manager->start_with_route(restart_plan).proxy_available);
    EXPECT_TRUE(crash_and_hear().proxy_available);
    EXPECT_EQ(crash_and_hear().failure, ProxyFailure::CoreGaveUp);
}

// A core that ran for the steady time has recovered: each of its ends is a first one.
TEST_F(CoreRestartsOverStandIn, ACoreThatRanSteadilyIsRestartedEveryTime) {
    start_restarts({.attempts = 1, .first_pause = std::chrono::milliseconds(20), .steady_run = {}});
    ASSERT_TRUE(manager->start_with_route(restart_plan).proxy_available);
    for (int end = 1; end <= 3; ++end) EXPECT_TRUE(crash_and_hear().proxy_available) << end;
}

// A restart that finds the core gone, or refused, reports that cause at once and tries no more: a crash loop's
// give-up would hide the one thing the user can act on.
TEST_F(CoreRestartsOverStandIn, ARestartThatCannotWorkReportsItsOwnCauseAtOnce) {
    const std::filesystem::path copy = home.root() / "core" / "mihomo";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(PELLORA_STANDIN_MIHOMO, copy);
    struct Case {
        const char* name;
        std::function<void()> spoil_next_start;
        ProxyFailure expected;
    };
    const Case cases[] = {
        {"the core's file is deleted", [&] { std::filesystem::remove(copy); }, ProxyFailure::CoreMissing},
        {"the node list is one the core refuses",
         [&] {
             config.nodes = {node_from_yaml("{name: HK 01, type: ss, server: a.example.net, port: 1}"),
                             node_from_yaml("{name: HK 01, type: ss, server: b.example.net, port: 2}")};
             restart_plan = prepare_route(config, "HK 01", std::nullopt).value();
         },
         ProxyFailure::ConfigRefused},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        if (restarts) restarts->stop();
        restarts.reset();
        {
            std::lock_guard lock(mutex);
            reported.clear();
        }
        std::filesystem::copy_file(PELLORA_STANDIN_MIHOMO, copy, std::filesystem::copy_options::overwrite_existing);
        manager = create_mihomo_manager(transfers, copy);
        restart_plan = plan_for();
        start_restarts({.attempts = 3, .first_pause = std::chrono::milliseconds(20)});
        ASSERT_TRUE(manager->start_with_route(restart_plan).proxy_available);
        each.spoil_next_start();
        const ProxyStatus heard = crash_and_hear();
        EXPECT_EQ(heard.failure, each.expected);
        EXPECT_FALSE(heard.running);
        // Nothing more follows: no further start is tried, and no give-up replaces the cause.
        restarts->stop();
        EXPECT_EQ(reports().size(), 1u);
        EXPECT_EQ(manager->status_snapshot().failure, each.expected);
    }
}

// Quitting during a pause ends it at once, and no core is started.
TEST(CoreRestartsAlone, StoppingDuringAPauseStartsNothing) {
    std::atomic<int> restarts_made = 0;
    CoreRestarts restarts(CoreRestartHooks{.restart = [&] { return ++restarts_made, ProxyStatus{}; },
                                           .give_up = [] { return ProxyStatus{}; },
                                           .report = [](const ProxyStatus&) {}},
                          CoreRestartOptions{.first_pause = std::chrono::hours(1)});
    restarts.core_ended();
    restarts.stop();
    EXPECT_EQ(restarts_made, 0);
}

TEST(SidecarRuntime, RefusesAConfigPathThatIsNotUtf8) {
    SidecarMihomoRuntime runtime(std::filesystem::path("/tmp/\xff\xfe/mihomo.yaml"), PELLORA_STANDIN_MIHOMO);
    auto spawned = runtime.spawn(runtime.config_path());
    ASSERT_FALSE(spawned.ok());
    EXPECT_EQ(spawned.error(), "Mihomo 配置路径包含不支持的字符");
}

}  // namespace
}  // namespace pellora
