// A subscription of 5,000 entries in the shapes providers write: reading and checking it, storing its nodes in
// config.json, writing the core's configuration, and `load_app_config` with the 5,000 nodes stored. Prints each
// step's median time over a few rounds and its ratio to the goal (at most 1.0 meets it), the peak memory one
// refresh's steps took against ten times the document's size, and how far ten refreshes end above one (freed
// memory handed back after each, as the program does) against 50 MB.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

#include "config/app_config_json.h"
#include "config/settings_file.h"
#include "config/settings_store.h"
#include "mihomo/subscriptions.h"
#include "mihomo/yaml.h"
#include "support/subscription_documents.h"
#include "support/test_home.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t ENTRIES = 5000;
constexpr int ROUNDS = 5;

std::size_t status_field_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stoul(line.substr(prefix.size()));
    return 0;
}

void reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

double median_ms(const std::function<void()>& step) {
    std::vector<double> times;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto started = Clock::now();
        step();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char* label, double ms, double goal_ms) {
    std::printf("%-58s %9.1f ms   goal %6.0f ms   ratio %5.2f\n", label, ms, goal_ms, ms / goal_ms);
}

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
}

}  // namespace

int main() {
    using namespace pellora;
    testing::TemporaryHome home;
    const std::string document = testing::world_subscription(ENTRIES);
    std::printf("subscription: %zu entries, %.2f MiB\n", ENTRIES,
                static_cast<double>(document.size()) / (1024.0 * 1024.0));

    const double read_ms = median_ms([&] {
        auto nodes = parse_subscription(document);
        if (!nodes || nodes.value().size() != ENTRIES) fail(nodes ? "wrong node count" : nodes.error());
    });
    const double store_ms = median_ms([&] {
        auto nodes = parse_subscription(document);
        if (!nodes) fail(nodes.error());
        auto stored = store_subscription("https://sub.example/s.yaml", std::nullopt, std::move(nodes).value());
        if (!stored) fail(stored.error());
        auto text = mihomo_yaml_text(stored.value().config.nodes, stored.value().chosen_node, 7890, 9090, "s");
        if (!text) fail(text.error());
    });
    const double load_ms = median_ms([&] {
        nlohmann::ordered_json reply = to_json(load_config());
        if (reply["nodes"].size() != ENTRIES) fail("load_app_config lost nodes");
    });

    auto refresh = [&] {
        auto nodes = parse_subscription(document);
        if (!nodes) fail(nodes.error());
        auto stored = store_subscription("https://sub.example/s.yaml", std::nullopt, std::move(nodes).value());
        if (!stored) fail(stored.error());
        auto text = mihomo_yaml_text(stored.value().config.nodes, stored.value().chosen_node, 7890, 9090, "s");
        if (!text) fail(text.error());
    };
    malloc_trim(0);
    const std::size_t before_kb = status_field_kb("VmRSS");
    reset_peak_memory();
    refresh();
    const std::size_t peak_kb = status_field_kb("VmHWM") - before_kb;

    std::size_t after_one_kb = 0;
    for (int round = 0; round < 10; ++round) {
        refresh();
        malloc_trim(0);
        if (round == 0) after_one_kb = status_field_kb("VmRSS");
    }
    const long growth_kb = static_cast<long>(status_field_kb("VmRSS")) - static_cast<long>(after_one_kb);

    report("read and check 5,000 entries", read_ms, 500);
    report("read, check, store in config.json, write mihomo.yaml", store_ms, 500);
    report("load_app_config with 5,000 nodes stored", load_ms, 50);
    std::printf("%-58s %9.1f MB   goal %6.1f MB   ratio %5.2f\n", "peak memory of one refresh's steps",
                static_cast<double>(peak_kb) / 1024.0, 10.0 * static_cast<double>(document.size()) / (1024.0 * 1024.0),
                static_cast<double>(peak_kb) * 1024.0 / (10.0 * static_cast<double>(document.size())));
    std::printf("%-58s %9.1f MB   goal %6.1f MB   ratio %5.2f\n", "ten refreshes end above one",
                static_cast<double>(growth_kb) / 1024.0, 50.0, static_cast<double>(growth_kb) / (50.0 * 1024.0));
    return 0;
}
