// The manager with the real child-process runner and the stand-in core as a real process.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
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
    EXPECT_EQ(status.message, "Mihomo 已启动，但本地代理端口 " + std::to_string(plan.proxy_port) + " 未就绪");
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
    EXPECT_EQ(status.message->rfind(std::string(CORE_ENDED_AT_START_TEXT) + "。核心给出的原因：", 0), 0u)
        << *status.message;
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

TEST_F(CoreProcess, AMissingCoreExecutableIsASpawnFailure) {
    manager = create_mihomo_manager(transfers, home.root() / "no-such-folder" / "mihomo");
    ProxyStatus status = manager->start_with_route(plan_for());
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.proxy_available);
    ASSERT_TRUE(status.message);
    EXPECT_EQ(*status.message,
              "找不到代理核心程序 " + (home.root() / "no-such-folder" / "mihomo").string() + "，请重新安装 Pellora");
    EXPECT_FALSE(manager->is_process_alive());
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
    const ProxyStatus expected{
        false, false, plan.proxy_port, plan.controller_port, "HK 01", std::string(CORE_ENDED_TEXT)};
    EXPECT_EQ(heard.front(), expected);
    EXPECT_EQ(manager->status_snapshot(), expected);
    EXPECT_FALSE(manager->is_process_alive());
    EXPECT_EQ(testing::zombie_children(), zombies_before);

    // The next start runs on the same route; stopping it, or replacing it, is no unasked end.
    EXPECT_TRUE(manager->start_with_route(plan).proxy_available);
    EXPECT_TRUE(manager->start_with_route(plan).proxy_available);
    ASSERT_TRUE(manager->stop_process().ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(heard_count(), 1u);
    EXPECT_EQ(manager->status_snapshot().message, std::nullopt);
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
