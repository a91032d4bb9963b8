// The nodes panel of the real program over the stand-in core: the first run brings the proxy up on its own,
// then the user picks a failing node, lets the speed test choose, and checks the shown site.

#include <gtest/gtest.h>

#include "config/settings_file.h"
#include "proxy/proxy_test_support.h"
#include "support/app_scenario.h"

namespace pellora {
namespace {

using testing::bootstrap_of;
using testing::node_entry;
using testing::run_app_scenario;
using testing::subscription_of;
using testing::wait_for_value;

void click(Desktop& desktop, const std::string& selector_script) {
    auto clicked = desktop.evaluate_in_view("main", selector_script + ".click(); return true;");
    ASSERT_TRUE(clicked.ok()) << clicked.error();
}

const char* const nodes_shown = R"(
    const summary = document.querySelector(".node-status-summary")?.textContent ?? "";
    const current = document.querySelector(".node-row.active .node-name")?.textContent ?? null;
    return [summary, current];)";

TEST(NodesPanel, FirstRunThenAFailingNodeThenTheFastestThenTheShownSite) {
    testing::TemporaryHome home;
    testing::DocumentServer documents;
    ASSERT_TRUE(documents.ok());
    documents.set("/update/bootstrap.json", {bootstrap_of(documents.url("/update/subscription.yaml"))});
    // The working nodes answer delay tests but carry no traffic, so nothing leaves the machine.
    documents.set("/update/subscription.yaml",
                  {subscription_of({node_entry("A", "standin-fail: true"),
                                    node_entry("B", "standin-delay-ms: 5, standin-refuse-proxy: true"),
                                    node_entry("C", "standin-delay-ms: 80, standin-refuse-proxy: true")},
                                   "2026-12-01 08:00")});

    GeneratedContext context = testing::test_context();
    context.proxy_core_executable = PELLORA_STANDIN_MIHOMO;
    context.subscriptions = {documents.url("/update/bootstrap.json"), documents.url("/update/subscription.yaml")};
    auto application = Application::create(std::move(context), /*single_instance=*/false);
    run_app_scenario(*application, [&](Application& app) {
        Desktop& desktop = app.desktop();
        // The first run brings the proxy up by itself and the drawer shows it working.
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.drawer-status .ok') !== null", true,
                                 std::chrono::seconds(30)),
                  true);
        EXPECT_TRUE(load_config().first_run_completed);
        click(desktop, "document.querySelector('[aria-label=\"打开节点面板\"]')");
        EXPECT_EQ(wait_for_value(desktop, "main", nodes_shown, {"运行中 · 3 个节点", "B"}),
                  nlohmann::json({"运行中 · 3 个节点", "B"}));

        click(desktop, "[...document.querySelectorAll('.node-row')].find((row) => "
                       "row.querySelector('.node-name').textContent === 'A')");
        EXPECT_EQ(wait_for_value(desktop, "main", nodes_shown, {"代理不可用 · 3 个节点", "A"}, std::chrono::seconds(30)),
                  nlohmann::json({"代理不可用 · 3 个节点", "A"}));

        click(desktop, "[...document.querySelectorAll('.toolbar-action')].find((button) => "
                       "button.textContent === '测速并选择最快')");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.toast-host')?.textContent",
                                 "已切换到 B", std::chrono::seconds(30)),
                  "已切换到 B");
        EXPECT_EQ(wait_for_value(desktop, "main", nodes_shown, {"运行中 · 3 个节点", "B"}),
                  nlohmann::json({"运行中 · 3 个节点", "B"}));
        EXPECT_EQ(load_config().current_node, "B");

        click(desktop, "[...document.querySelectorAll('.toolbar-action')].find((button) => "
                       "button.textContent === '测试连通性')");
        EXPECT_EQ(wait_for_value(desktop, "main",
                                 "const text = document.querySelector('.toast-host')?.textContent ?? '';"
                                 "return /^DeepSeek (可访问|暂不可访问)$/.test(text);",
                                 true, std::chrono::seconds(30)),
                  true);
    });
    (void)application->state().find<MihomoManager>()->stop_process();
}

}  // namespace
}  // namespace pellora
