// The nodes panel of the real program over the stand-in core: the first run brings the proxy up on its own,
// then the user picks a failing node, lets the speed test choose, and checks the shown site.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/settings_file.h"
#include "mihomo/core_restarts.h"
#include "mihomo/manager.h"
#include "proxy/proxy_test_support.h"
#include "support/display_fixture.h"

namespace pellora {
namespace {

using testing::bootstrap_of;
using testing::click;
using testing::node_entry;
using testing::record_toasts;
using testing::subscription_of;
using testing::wait_for_toast;
using testing::wait_for_value;

// The web UI over the stand-in core, with the proxy documents of `documents`.
class NodesPanel : public testing::DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        ASSERT_TRUE(documents.ok());
        documents.set("/update/bootstrap.json", {testing::bootstrap_of(documents.url("/update/subscription.yaml"))});
        use_standin_core();
        context.subscriptions = {documents.url("/update/bootstrap.json"), documents.url("/update/subscription.yaml")};
    }

    testing::DocumentServer documents;
};

const char* const nodes_shown = R"(
    const summary = document.querySelector(".node-status-summary")?.textContent ?? "";
    const current = document.querySelector(".node-row.active .node-name")?.textContent ?? null;
    return [summary, current];)";

TEST_F(NodesPanel, FirstRunThenAFailingNodeThenTheFastestThenTheShownSite) {
    // The working nodes answer delay tests but carry no traffic, so nothing leaves the machine.
    documents.set("/update/subscription.yaml",
                  {subscription_of({node_entry("A", "standin-fail: true"),
                                    node_entry("B", "standin-delay-ms: 5, standin-refuse-proxy: true"),
                                    node_entry("C", "standin-delay-ms: 80, standin-refuse-proxy: true")},
                                   "2026-12-01 08:00")});

    run([&](Application& app) {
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

        record_toasts(desktop);
        click(desktop, "[...document.querySelectorAll('.toolbar-action')].find((button) => "
                       "button.textContent === '测速并选择最快')");
        EXPECT_EQ(wait_for_toast(desktop, "已切换到 B"), "已切换到 B");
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
    (void)application().state().find<MihomoManager>()->stop_process();
}

// The ids of this program's living children started on `config`.
std::vector<pid_t> cores_started_on(const std::filesystem::path& config) {
    std::vector<pid_t> found;
    const std::string parent = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
        const auto after_name = stat.rfind(')');
        if (after_name == std::string::npos) continue;
        std::istringstream fields(stat.substr(after_name + 2));
        std::string state, ppid;
        fields >> state >> ppid;
        if (ppid != parent || state == "Z") continue;
        std::ifstream cmdline_file(entry.path() / "cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), std::istreambuf_iterator<char>());
        if (cmdline.find(config.string()) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

// A core that ends without being asked to shows as unavailable within 2 s: the drawer's dot, the nodes panel and
// the warning over a proxied site. The panel's update, the step the page names, brings a core back, and says the
// nodes were updated only with a core running.
TEST_F(NodesPanel, ACoreThatEndsUnaskedShowsAtOnceAndTheUpdateBringsItBack) {
    documents.set("/update/subscription.yaml",
                  {subscription_of({node_entry("B", "standin-delay-ms: 5, standin-refuse-proxy: true"),
                                    node_entry("C", "standin-delay-ms: 80, standin-refuse-proxy: true")},
                                   "2026-12-01 08:00")});

    run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.drawer-status .ok') !== null", true,
                                 std::chrono::seconds(30)),
                  true);
        const std::filesystem::path config = app.state().find<MihomoManager>()->config_path();
        const std::vector<pid_t> first = cores_started_on(config);
        ASSERT_EQ(first.size(), 1u);
        click(desktop, "document.querySelector('.current-ai')");
        click(desktop, "document.querySelector('.vertical-floating-dock button[aria-label=\"ChatGPT\"]')");
        // The dot, and the warning over the proxied site (shown while no panel covers it).
        const char* const shown_state = R"(
            return [document.querySelector('.drawer-status .status-dot')?.classList.contains('error') ?? false,
                    document.querySelector('.proxy-warning') !== null];)";
        ASSERT_EQ(wait_for_value(desktop, "main", shown_state, {false, false}), nlohmann::json({false, false}));

        ASSERT_EQ(::kill(first.front(), SIGKILL), 0);
        EXPECT_EQ(wait_for_value(desktop, "main", shown_state, {true, true}, std::chrono::seconds(2)),
                  nlohmann::json({true, true}));
        EXPECT_FALSE(app.state().find<MihomoManager>()->is_process_alive());
        click(desktop, "document.querySelector('[aria-label=\"打开节点面板\"]')");
        EXPECT_EQ(wait_for_value(desktop, "main", nodes_shown, {"代理不可用 · 2 个节点", "B"}),
                  nlohmann::json({"代理不可用 · 2 个节点", "B"}));

        record_toasts(desktop);
        click(desktop, "[...document.querySelectorAll('.toolbar-action')].find((button) => "
                       "button.textContent === '更新代理节点')");
        EXPECT_EQ(wait_for_toast(desktop, "代理节点已更新"), "代理节点已更新");
        const std::vector<pid_t> second = cores_started_on(config);
        ASSERT_EQ(second.size(), 1u) << "the update reported success with no core running";
        EXPECT_NE(second.front(), first.front());
        EXPECT_EQ(wait_for_value(desktop, "main", nodes_shown, {"运行中 · 2 个节点", "B"}),
                  nlohmann::json({"运行中 · 2 个节点", "B"}));
    });
    (void)application().state().find<MihomoManager>()->stop_process();
}

// What a proxied site shows in place of its page: the notice's sentence, its buttons, and whether a spinner
// turns as if the page were still coming.
const char* const site_notice = R"(
    const notice = document.querySelector('.proxy-warning');
    if (!notice) return null;
    return [notice.querySelector('span').firstChild.textContent,
            [...notice.querySelectorAll('button')].map((button) => button.textContent),
            document.querySelector('.webview-loading-spinner') !== null];)";

const char* const panel_reason = "return document.querySelector('.node-status-reason')?.firstChild.textContent ?? null";

void show_chatgpt(Desktop& desktop) {
    // The dock comes with the drawer, after the shell's first frame.
    ASSERT_EQ(wait_for_value(desktop, "main",
                             "return document.querySelector('.vertical-floating-dock button[aria-label=\"ChatGPT\"]')"
                             " !== null",
                             true, std::chrono::seconds(30)),
              true);
    click(desktop, "document.querySelector('.current-ai')");
    click(desktop, "document.querySelector('.vertical-floating-dock button[aria-label=\"ChatGPT\"]')");
}

// After the restarts gave up on a core that kept ending, the notice over the site leads to the nodes panel, which
// keeps the reason; the update there starts a core and a new count, so a crash soon after is restarted again.
TEST_F(NodesPanel, TheUpdateAfterAGiveUpBeginsANewCountOfRestarts) {
    documents.set("/update/subscription.yaml",
                  {subscription_of({node_entry("B", "standin-delay-ms: 5, standin-refuse-proxy: true"),
                                    node_entry("C", "standin-delay-ms: 80, standin-refuse-proxy: true")},
                                   "2026-12-01 08:00")});
    context.core_restarts = {
        .attempts = 1, .first_pause = std::chrono::milliseconds(20), .steady_run = std::chrono::hours(1)};

    run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.drawer-status .ok') !== null", true,
                                 std::chrono::seconds(30)),
                  true);
        const std::filesystem::path config = app.state().find<MihomoManager>()->config_path();
        show_chatgpt(desktop);
        auto crash = [&](const char* restarted_toast) {
            const std::vector<pid_t> cores = cores_started_on(config);
            ASSERT_EQ(cores.size(), 1u);
            record_toasts(desktop);
            ASSERT_EQ(::kill(cores.front(), SIGKILL), 0);
            if (!restarted_toast) return;
            EXPECT_EQ(wait_for_toast(desktop, restarted_toast), restarted_toast);
            const std::vector<pid_t> again = cores_started_on(config);
            ASSERT_EQ(again.size(), 1u);
            EXPECT_NE(again.front(), cores.front());
        };
        crash("代理核心已自动重新启动");
        crash(nullptr);
        const std::string gave_up(CORE_GAVE_UP_TEXT);
        EXPECT_EQ(wait_for_value(desktop, "main", site_notice, {gave_up, {"代理节点"}, false}),
                  nlohmann::json({gave_up, {"代理节点"}, false}));

        click(desktop, "document.querySelector('.proxy-warning button')");
        EXPECT_EQ(wait_for_value(desktop, "main", panel_reason, gave_up), gave_up);
        EXPECT_EQ(wait_for_value(desktop, "main", nodes_shown, {"代理不可用 · 2 个节点", "B"}),
                  nlohmann::json({"代理不可用 · 2 个节点", "B"}));
        record_toasts(desktop);
        click(desktop,
              "[...document.querySelectorAll('.toolbar-action')].find((button) => "
              "button.textContent === '更新代理节点')");
        EXPECT_EQ(wait_for_toast(desktop, "代理节点已更新"), "代理节点已更新");
        EXPECT_EQ(wait_for_value(desktop, "main", panel_reason, nullptr), nullptr);

        // The core this update started ran for moments only, and still counts as a first end.
        crash("代理核心已自动重新启动");
        EXPECT_EQ(wait_for_value(desktop, "main", nodes_shown, {"运行中 · 2 个节点", "B"}),
                  nlohmann::json({"运行中 · 2 个节点", "B"}));
    });
    (void)application().state().find<MihomoManager>()->stop_process();
}

// A core that cannot start says why, over the proxied site in place of a spinner, with the one button that helps
// or none; the nodes panel keeps the reason and the settings tile names the same state as the panel.
enum class Core { StandIn, Missing, WrongKind };

struct StartFailure {
    const char* name;
    Core core;
    const char* steering;
    const char* sentence_start;
    std::vector<std::string> buttons;
};

void PrintTo(const StartFailure& failure, std::ostream* out) { *out << failure.name; }

class CoreStartFailure : public NodesPanel, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(CoreStartFailure, IsToldWhereTheUserLooksWithTheStepThatHelps) {
    const StartFailure& failure = GetParam();
    documents.set("/update/subscription.yaml",
                  {subscription_of({node_entry("R", failure.steering)}, "2026-12-01 08:00")});
    if (failure.core == Core::Missing) context.proxy_core_executable = (home.root() / "gone" / "mihomo").string();
    if (failure.core == Core::WrongKind) {
        // Bytes of no text, and an end before its configuration was read.
        const std::filesystem::path core = home.root() / "mihomo";
        std::ofstream(core) << "#!/bin/sh\nprintf '\\377\\376oops\\n'\nexit 1\n";
        std::filesystem::permissions(core, std::filesystem::perms::owner_all);
        context.proxy_core_executable = core.string();
    }

    run([&](Application& app) {
        Desktop& desktop = app.desktop();
        show_chatgpt(desktop);
        const std::string starts_with = nlohmann::json(failure.sentence_start).dump();
        const std::string notice_seen = "const seen = (() => {" + std::string(site_notice) +
                                        "})(); return seen && [seen[0].startsWith(" + starts_with +
                                        "), seen[1], seen[2]];";
        EXPECT_EQ(
            wait_for_value(desktop, "main", notice_seen, {true, failure.buttons, false}, std::chrono::seconds(30)),
            nlohmann::json({true, failure.buttons, false}));
        EXPECT_FALSE(app.state().find<MihomoManager>()->is_process_alive());

        click(desktop, "document.querySelector('[aria-label=\"打开节点面板\"]')");
        EXPECT_EQ(wait_for_value(desktop, "main",
                                 "const reason = document.querySelector('.node-status-reason')?.textContent ?? '';"
                                 "return [document.querySelector('.node-status-summary')?.textContent,"
                                 " reason.startsWith(" +
                                     starts_with +
                                     ") && !reason.includes('\\ufffd'),"
                                     " [...document.querySelectorAll('.toolbar-action')].some((button) =>"
                                     " button.textContent === '更新代理节点')]",
                                 {"代理不可用 · 1 个节点", true, !failure.buttons.empty()}),
                  nlohmann::json({"代理不可用 · 1 个节点", true, !failure.buttons.empty()}));
        click(desktop, "document.querySelector('[aria-label=\"打开设置\"]')");
        EXPECT_EQ(wait_for_value(desktop, "main",
                                 "return (document.querySelector('.service-tile small')?.textContent ?? '')"
                                 ".startsWith('代理不可用 · 1 个节点 · ')",
                                 true),
                  true);

        if (failure.buttons.empty()) return;
        // The step the notice offers works once the subscription is mended: the nodes are fetched again and the
        // core starts on them.
        documents.set("/update/subscription.yaml",
                      {subscription_of({node_entry("R", "standin-delay-ms: 5, standin-refuse-proxy: true")},
                                       "2026-12-01 09:00")});
        show_chatgpt(desktop);
        click(desktop, "document.querySelector('.proxy-warning button')");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.drawer-status .ok') !== null", true,
                                 std::chrono::seconds(30)),
                  true);
        EXPECT_TRUE(app.state().find<MihomoManager>()->is_process_alive());
    });
    (void)application().state().find<MihomoManager>()->stop_process();
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CoreStartFailure,
    ::testing::Values(
        StartFailure{"CoreMissing", Core::Missing, "", "找不到代理核心程序：Pellora 所在的文件夹中缺少 mihomo", {}},
        StartFailure{"CoreOfTheWrongKind", Core::WrongKind, "", "代理核心程序已损坏或不是适用于本机的版本", {}},
        StartFailure{"ConfigRefused",
                     Core::StandIn,
                     "standin-refuse-config: true",
                     "代理核心没有接受当前的代理配置",
                     {"更新代理节点"}}),
    [](const ::testing::TestParamInfo<StartFailure>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pellora
