#include <gtest/gtest.h>

#include <csignal>

#include "config/app_config.h"
#include "mihomo/manager.h"
#include "mihomo/route.h"
#include "mihomo/mihomo_test_support.h"
#include "support/app_scenario.h"
#include "support/test_home.h"

namespace pellora {
namespace {

using testing::run_app_scenario;
using testing::wait_for_value;

std::unique_ptr<Application> application_with_standin_core() {
    GeneratedContext context = testing::test_context();
    context.proxy_core_executable = PELLORA_STANDIN_MIHOMO;
    return Application::create(std::move(context), /*single_instance=*/false);
}

// Starts the stand-in core through the application's own manager; answers its route.
MihomoRoute start_core(MihomoManager& manager) {
    AppConfig config = default_config();
    config.nodes = {testing::node_from_yaml("{name: 香港 01, type: http, server: 127.0.0.1, port: 9}")};
    auto plan = prepare_route(config, "香港 01", std::nullopt);
    EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error());
    ProxyStatus status = manager.start_with_route(plan.value());
    EXPECT_TRUE(status.running && status.proxy_available);
    return *manager.current_route();
}

bool port_accepts(std::uint16_t port) { return wait_for_port(port, std::chrono::milliseconds(200)); }

TEST(Quit, QuitAppStopsTheProxyCoreAndEndsWithZero) {
    testing::TemporaryHome home;
    auto application = application_with_standin_core();
    std::uint16_t proxy_port = 0;
    int code = run_app_scenario(*application, [&](Application& app) {
        ASSERT_EQ(wait_for_value(app.desktop(), "main", "return location.protocol + document.readyState",
                                 "pellora:complete"),
                  "pellora:complete");
        proxy_port = start_core(*app.state().find<MihomoManager>()).proxy_port;
        ASSERT_TRUE(port_accepts(proxy_port));
        // The program ends before it could answer, so the call is not awaited.
        (void)app.desktop().evaluate_in_view("main", "window.__PELLORA_IPC__.invoke('quit_app'); return null;");
        for (int i = 0; i < 100 && app.state().find<MihomoManager>()->is_process_alive(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(application->state().find<MihomoManager>()->is_process_alive());
    EXPECT_FALSE(port_accepts(proxy_port));
}

TEST(Quit, ATerminationSignalAlsoStopsTheProxyCore) {
    testing::TemporaryHome home;
    auto application = application_with_standin_core();
    std::uint16_t proxy_port = 0;
    int code = run_app_scenario(*application, [&](Application& app) {
        ASSERT_EQ(wait_for_value(app.desktop(), "main", "return document.readyState", "complete"), "complete");
        proxy_port = start_core(*app.state().find<MihomoManager>()).proxy_port;
        ::kill(::getpid(), SIGTERM);
        for (int i = 0; i < 100 && app.state().find<MihomoManager>()->is_process_alive(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(application->state().find<MihomoManager>()->is_process_alive());
    EXPECT_FALSE(port_accepts(proxy_port));
}

}  // namespace
}  // namespace pellora
