// Delay-tests 100 stand-in nodes that each answer after 200 ms and compares the whole run with the ideal of
// eight tests at a time: ceil(100 / 8) x 200 ms. Also reports the most threads this process had meanwhile.
//
//   cmake --build build --target delay_test_bench && build/bench/delay_test_bench

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "mihomo/controller.h"
#include "mihomo/manager.h"
#include "mihomo/mihomo_test_support.h"
#include "support/test_home.h"

namespace {

constexpr int NODE_COUNT = 100;
constexpr int NODE_DELAY_MS = 200;

// Scans /proc/self/status for the "Threads:" line; substr(8) drops the eight-character label and
// stoi skips the whitespace before the number. Returns 0 when the line or the file is missing.
int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return 0;
}

}  // namespace

int main() {
    using namespace pellora;
    testing::TemporaryHome home;
    TransferRegistry transfers;
    auto manager = create_mihomo_manager(transfers, PELLORA_STANDIN_MIHOMO);

    AppConfig config;
    for (int i = 0; i < NODE_COUNT; ++i)
        config.nodes.push_back(testing::node_from_yaml("{name: 'node " + std::to_string(i) +
                                                       "', type: ss, server: 127.0.0.1, port: 9, standin-delay-ms: " +
                                                       std::to_string(NODE_DELAY_MS) + "}"));
    // The route runs through the first node; without a plan or a proxy from the core, nothing can
    // be tested and the bench exits with status 1.
    auto plan = prepare_route(config, config.nodes.front().name, std::nullopt);
    if (!plan || !manager->start_with_route(plan.value()).proxy_available) {
        std::fprintf(stderr, "the stand-in core did not start\n");
        return 1;
    }
    auto client = controller_http_client(transfers);
    // The route is copied once and every node test goes through this same copy.
    const MihomoRoute route = *manager->current_route();

    const int threads_before = thread_count();
    std::atomic<bool> measuring{true};
    // The peak starts at the count before the sampler thread exists, so a run that adds no threads
    // reports the same number twice.
    std::atomic<int> peak{threads_before};
    std::thread sampler([&] {
        while (measuring) {
            // The load and the store are two steps, but only the sampler writes peak, so no update
            // is lost.
            peak = std::max(peak.load(), thread_count() - 1);  // not counting the sampler itself
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    const auto started = std::chrono::steady_clock::now();
    auto best = test_all_nodes(client.value(), route, config, "https://chatgpt.com/cdn-cgi/trace");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The sampler is stopped only after the end time is taken, so joining it never adds to the
    // measured run.
    measuring = false;
    sampler.join();
    (void)manager->stop_process();

    const double elapsed_ms = std::chrono::duration<double, std::milli>(elapsed).count();
    // Integer division rounding up: (100 + 7) / 8 = 13 rounds, twelve of eight and one of four, so
    // the ideal is 13 x 200 = 2600 ms.
    constexpr int rounds = (NODE_COUNT + 7) / 8;  // eight at a time, the last round short
    const double ideal_ms = rounds * static_cast<double>(NODE_DELAY_MS);
    std::printf("nodes: %d, each answering after %d ms, at most %zu at once\n", NODE_COUNT, NODE_DELAY_MS,
                DELAY_TEST_PARALLELISM);
    std::printf("fastest node: %s\n", best ? best->c_str() : "(none)");
    std::printf("whole test: %.0f ms, ideal %.0f ms, ratio %.3f (goal <= 1.1)\n", elapsed_ms, ideal_ms,
                elapsed_ms / ideal_ms);
    std::printf("threads: %d before, %d at most while testing\n", threads_before, peak.load());
    // Exits 0 only when at least one node answered and a fastest node came back.
    return best ? 0 : 1;
}
