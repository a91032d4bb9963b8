// The nodes panel with 5,000 nodes stored, in the real window: from the click on the drawer's nodes button to the
// panel painted with its rows, then the list scrolled one step a frame. Prints the median opening time against its
// goal (300 ms) and the longest frame while scrolling against 50 ms, beside its floor: the longest frame of the open
// panel left alone. Runs under a display and a session bus, as
// the display tests do: `tests/support/private-display build/bench/nodes_panel_bench`.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "config/settings_file.h"
#include "mihomo/subscriptions.h"
#include "support/app_scenario.h"
#include "support/subscription_documents.h"
#include "support/test_home.h"

namespace {

constexpr std::size_t DEFAULT_ENTRIES = 5000;
constexpr int ROUNDS = 3;

// Opens the panel, waits for two frames after its rows are there (painted), scrolls its list 30 frames long, and
// puts the settings panel in its place again.
const char* const OPEN_AND_SCROLL = R"(
const frame = () => new Promise((done) => requestAnimationFrame(done));
const started = performance.now();
document.querySelector('[aria-label="打开节点面板"]').click();
while (document.querySelectorAll('.node-row').length === 0) await frame();
await frame();
await frame();
const opened = performance.now() - started;
const rows = document.querySelectorAll('.node-row').length;
const list = document.querySelector('.node-list');
// The floor: frames of the open panel with nothing asked of it.
const idle = [];
let before = performance.now();
for (let i = 0; i < 30; i += 1) {
  await frame();
  const now = performance.now();
  idle.push(now - before);
  before = now;
}
const gaps = [];
let last = performance.now();
for (let i = 0; i < 30; i += 1) {
  list.scrollTop += 240;
  await frame();
  const now = performance.now();
  gaps.push(now - last);
  last = now;
}
document.querySelector('[aria-label="打开设置"]').click();
for (let i = 0; i < 600 && document.querySelector('.node-list'); i += 1) await frame();
return { opened, rows, longest: Math.max(...gaps), long: gaps.filter((gap) => gap > 50).length,
         idle: Math.max(...idle) };
)";

}  // namespace

int measure_panel(const std::size_t ENTRIES) {
    using namespace pellora;
    pellora::testing::TemporaryHome home;
    auto nodes = parse_subscription(pellora::testing::world_subscription(ENTRIES));
    if (!nodes) {
        std::fprintf(stderr, "%s\n", nodes.error().c_str());
        return 1;
    }
    AppConfig config = default_config();
    config.first_run_completed = true;
    config.nodes = std::move(nodes).value();
    config.current_node = config.nodes.front().name;
    // The start's managed refresh then fails at once, so the 5,000 nodes stay.
    config.bootstrap_url = "http://127.0.0.1:9/bootstrap.json";
    if (!save_config(config_path().value(), config)) {
        std::fprintf(stderr, "config.json could not be written\n");
        return 1;
    }

    std::vector<double> opened, longest, idle;
    std::size_t rows = 0;
    int long_frames = 0;
    auto measure = [&](Application& app) {
        Desktop& desktop = app.desktop();
        pellora::testing::wait_for_value(
            desktop, "main", "return document.querySelector('[aria-label=\"打开节点面板\"]') !== null", true);
        for (int round = 0; round < ROUNDS; ++round) {
            auto measured = desktop.evaluate_in_view("main", OPEN_AND_SCROLL);
            if (!measured.ok()) {
                std::fprintf(stderr, "round %d: %s\n", round, measured.error().c_str());
                return;
            }
            const nlohmann::json& value = measured.value();
            opened.push_back(value["opened"].get<double>());
            longest.push_back(value["longest"].get<double>());
            idle.push_back(value["idle"].get<double>());
            rows = value["rows"].get<std::size_t>();
            long_frames += value["long"].get<int>();
        }
    };
    auto application = pellora::testing::make_test_application();
    pellora::testing::run_app_scenario(*application, measure, std::chrono::seconds(900));
    if (opened.empty()) return 1;
    std::sort(opened.begin(), opened.end());
    std::sort(longest.begin(), longest.end());
    std::sort(idle.begin(), idle.end());
    const double open_ms = opened[opened.size() / 2];
    const double frame_ms = longest[longest.size() / 2];
    std::printf("nodes panel with %zu nodes (%zu rows shown), %d rounds\n", ENTRIES, rows, ROUNDS);
    std::printf("%-44s %9.1f ms   goal %4.0f ms   ratio %5.2f\n", "open until painted (median)", open_ms, 300.0,
                open_ms / 300.0);
    std::printf("%-44s %9.1f ms   goal %4.0f ms   ratio %5.2f   floor %6.1f ms\n",
                "longest frame while scrolling (median)", frame_ms, 50.0, frame_ms / 50.0, idle[idle.size() / 2]);
    std::printf("%-44s %9.1f ms   (the floor: the open panel left alone)\n", "longest idle frame (median)",
                idle[idle.size() / 2]);
    std::printf("%-44s %9d\n", "frames over 50 ms in all rounds", long_frames);
    return 0;
}

// An argument gives another number of nodes: the same figures for a short list tell what the length costs.
int main(int argc, char** argv) {
    try {
        return measure_panel(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : DEFAULT_ENTRIES);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
