// A subscription of 5,000 entries in the shapes providers write: reading and checking it, storing its nodes in
// config.json, writing the core's configuration, and `load_app_config` with the 5,000 nodes stored. Prints each
// step's median time over a few rounds and its ratio to the goal (at most 1.0 meets it), the peak memory one
// refresh's steps took against ten times the document's size, and how far ten refreshes end above one (freed
// memory handed back after each, as the program does) against 50 MB.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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

void report(const char* label, double ms, double goal_ms, double floor_ms = 0) {
    std::printf("%-58s %9.1f ms   goal %6.0f ms   ratio %5.2f", label, ms, goal_ms, ms / goal_ms);
    if (floor_ms > 0) std::printf("   floor %7.1f ms", floor_ms);
    std::printf("\n");
}

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
}

}  // namespace

int main() {
    using namespace pellora;
    testing::TemporaryHome home;
    SettingsStore settings{resolve_config_path()};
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
        auto stored =
            store_subscription(settings, "https://sub.example/s.yaml", std::nullopt, std::move(nodes).value());
        if (!stored) fail(stored.error());
        auto text = mihomo_yaml_text(stored.value().config.nodes, stored.value().chosen_node, 7890, 9090, "s");
        if (!text) fail(text.error());
    });
    // What the page receives: the reply's text.
    std::string reply_text;
    const double load_ms = median_ms([&] { reply_text = app_config_reply_text(load_config()); });
    if (nlohmann::json::parse(reply_text)["nodes"].size() != ENTRIES) fail("load_app_config lost nodes");
    // The same reply built first as a tree of values and then written, as the bridge did before, in the same run.
    const double load_as_values_ms = median_ms([&] {
        const std::string text = to_json(load_config()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (text != reply_text) fail("the reply's text differs from the values' text");
    });
    const double load_settings_ms = median_ms([&] {
        if (load_config().nodes.size() != ENTRIES) fail("load_config lost nodes");
    });
    auto refresh = [&] {
        auto nodes = parse_subscription(document);
        if (!nodes) fail(nodes.error());
        auto stored =
            store_subscription(settings, "https://sub.example/s.yaml", std::nullopt, std::move(nodes).value());
        if (!stored) fail(stored.error());
        auto text = mihomo_yaml_text(stored.value().config.nodes, stored.value().chosen_node, 7890, 9090, "s");
        if (!text) fail(text.error());
    };
    malloc_trim(0);
    const std::size_t before_kb = status_field_kb("VmRSS");
    reset_peak_memory();
    // The same steps as `refresh`, with the peak reached by the end of each.
    std::size_t step_peaks_kb[3] = {};
    {
        auto nodes = parse_subscription(document);
        if (!nodes) fail(nodes.error());
        step_peaks_kb[0] = status_field_kb("VmHWM") - before_kb;
        auto stored =
            store_subscription(settings, "https://sub.example/s.yaml", std::nullopt, std::move(nodes).value());
        if (!stored) fail(stored.error());
        step_peaks_kb[1] = status_field_kb("VmHWM") - before_kb;
        auto text = mihomo_yaml_text(stored.value().config.nodes, stored.value().chosen_node, 7890, 9090, "s");
        if (!text) fail(text.error());
        step_peaks_kb[2] = status_field_kb("VmHWM") - before_kb;
    }
    const std::size_t peak_kb = status_field_kb("VmHWM") - before_kb;

    std::size_t after_one_kb = 0;
    for (int round = 0; round < 10; ++round) {
        refresh();
        malloc_trim(0);
        if (round == 0) after_one_kb = status_field_kb("VmRSS");
    }
    const long growth_kb = static_cast<long>(status_field_kb("VmRSS")) - static_cast<long>(after_one_kb);

    // Floors, measured here after the memory figures so they take no part in them: what reading config.json costs a
    // general JSON reader that keeps nothing, and the reply's text written from a tree already built.
    std::string stored_text;
    {
        std::ifstream file(config_path().value(), std::ios::binary);
        stored_text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const double parse_floor_ms = median_ms([&] {
        if (!nlohmann::json::accept(stored_text)) fail("config.json is no JSON");
    });
    const AppConfig loaded_settings = load_config();
    const double reply_write_ms = median_ms([&] {
        if (app_config_reply_text(loaded_settings).size() != reply_text.size()) fail("the reply lost nodes");
    });
    const double reply_build_ms = median_ms([&] {
        if (to_json(loaded_settings)["nodes"].size() != ENTRIES) fail("the reply lost nodes");
    });
    const nlohmann::ordered_json built_reply = to_json(loaded_settings);
    std::size_t reply_bytes = 0;
    const double dump_ms = median_ms([&] { reply_bytes = built_reply.dump().size(); });

    report("read and check 5,000 entries", read_ms, 500);
    report("read, check, store in config.json, write mihomo.yaml", store_ms, 500);
    report("load_app_config with 5,000 nodes stored", load_ms, 50, parse_floor_ms + dump_ms);
    std::printf("%-58s %9.1f ms   (reading config.json into settings)\n", "  of which load_config", load_settings_ms);
    std::printf("%-58s %9.1f ms   (%zu bytes written straight from the settings)\n", "  then the reply's text",
                reply_write_ms, reply_text.size());
    report("  the same reply built as values, then written", load_as_values_ms, 50, parse_floor_ms + dump_ms);
    std::printf("%-58s %9.1f ms   (the settings as a tree of JSON values)\n", "    of which the tree built",
                reply_build_ms);
    std::printf("%-58s %9.1f ms   (%zu bytes of text from a tree already built)\n", "    and written", dump_ms,
                reply_bytes);
    std::printf("%-58s %9.1f MB   goal %6.1f MB   ratio %5.2f\n", "peak memory of one refresh's steps",
                static_cast<double>(peak_kb) / 1024.0, 10.0 * static_cast<double>(document.size()) / (1024.0 * 1024.0),
                static_cast<double>(peak_kb) * 1024.0 / (10.0 * static_cast<double>(document.size())));
    std::printf("%-58s %9.1f MB   (the new nodes read)\n", "  peak by the end of reading",
                static_cast<double>(step_peaks_kb[0]) / 1024.0);
    std::printf("%-58s %9.1f MB   (config.json read, the new nodes stored)\n", "  by the end of storing",
                static_cast<double>(step_peaks_kb[1]) / 1024.0);
    std::printf("%-58s %9.1f MB   (mihomo.yaml's text)\n", "  by the end of writing the core's configuration",
                static_cast<double>(step_peaks_kb[2]) / 1024.0);
    std::printf("%-58s %9.1f MB   goal %6.1f MB   ratio %5.2f\n", "ten refreshes end above one",
                static_cast<double>(growth_kb) / 1024.0, 50.0, static_cast<double>(growth_kb) / (50.0 * 1024.0));
    return 0;
}
