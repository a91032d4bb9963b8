// 1 GiB from a loopback server through the stand-in proxy core: the program's download task against the curl
// command-line tool on the same path, in the same run. Prints the throughput ratio (goal >= 0.9) and the peak
// growth of resident memory during the program's transfer (goal < 20 MB).
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "downloads/core_proxy_source.h"
#include "downloads/download_manager.h"
#include "downloads/download_task.h"
#include "mihomo/manager.h"
#include "mihomo/mihomo_test_support.h"
#include "platform/ai_view_host.h"
#include "support/background_work.h"
#include "support/null_view_host.h"
#include "support/test_home.h"

// Passed to posix_spawnp so curl inherits this process's environment.
extern char** environ;

namespace pellora {
namespace {

// 2^30 bytes; with PIECE at 256 KiB the body takes 4096 full pieces.
constexpr std::uint64_t TOTAL = 1ull << 30;
constexpr std::size_t PIECE = std::size_t{256} * 1024;

class BenchApp final : public AppHandle {
public:
    // Only item-change events are read; the status is stored and waiters woken under the mutex, so
    // main's wait cannot miss the last change.
    void emit(std::string_view event, const nlohmann::json& payload) override {
        if (event != DOWNLOAD_ITEM_CHANGED_EVENT) return;
        std::lock_guard lock(mutex);
        last_status = payload["status"];
        changed.notify_all();
    }
    void exit(int) override {}
    AiViewHost* ai_views() override { return &views; }

    // The one view the task asks about, without cookies. An app that records every event would grow with the
    // transfer's progress and spoil the memory figure, so this one only keeps the latest status.
    testing::NullViewHost views{{"ai-bench"}};
    std::mutex mutex;
    std::condition_variable changed;
    std::string last_status;
};

// Returns the number of a /proc/self/status line such as "VmRSS: 1234 kB", in KiB; stol skips the
// spaces after the colon and stops at " kB". Returns 0 when the key is absent.
long status_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times curl from spawn to exit, so process start-up counts against curl too. Returns 0 when curl
// cannot be started; curl's exit status is not read.
double run_curl(const std::string& proxy, const std::string& url, const std::string& target) {
    std::vector<std::string> args = {"curl", "-s", "-x", proxy, "-o", target, url};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawnp searches PATH for "curl"; no file actions or attributes are set.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return 0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return seconds_since(start);
}

}  // namespace
}  // namespace pellora

int main() {
    using namespace pellora;
    testing::TemporaryHome home;
    httplib::Server server;
    const std::string piece(PIECE, 'x');
    server.Get("/big.bin", [&](const httplib::Request&, httplib::Response& response) {
        // The body length is fixed at TOTAL up front, and the provider is called until that many
        // bytes have been written.
        response.set_content_provider(TOTAL, "application/octet-stream",
                                      [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                          (void)offset;
                                          // The offset is ignored because every piece is the same
                                          // 'x' bytes; min clips the write to what is still asked
                                          // for, so the body ends at exactly TOTAL.
                                          return sink.write(piece.data(), std::min(length, piece.size()));
                                      });
    });
    // Port 0 lets the system pick a free loopback port, which the URL below uses.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread listening([&] { server.listen_after_bind(); });

    BackgroundWork work;
    auto mihomo = create_mihomo_manager(work.transfers, PELLORA_STANDIN_MIHOMO);
    AppConfig config;
    config.nodes = {testing::node_from_yaml("{name: HK 01, type: ss, server: hk.example.net, port: 1}")};
    auto plan = prepare_route(config, "HK 01", std::nullopt);
    if (!plan || !mihomo->start_with_route(plan.value()).proxy_available) {
        std::cerr << "the stand-in core did not start\n";
        return 1;
    }
    // The proxy port comes from the prepared plan, the same one the core was started with.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(plan->proxy_port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";

    // curl runs first and to completion, so the two transfers never share the path at once.
    double curl_seconds = run_curl(proxy, url, (home.root() / "curl.bin").string());

    BenchApp app;
    auto manager = std::make_shared<DownloadManager>(app, work.workers, work.transfers, home.root() / "history.json",
                                                     home.root() / "Downloads");
    auto pending = manager->queue_pending_download("ai-bench", url, "big.bin");
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak-RSS count here
    // Taken right after the peak count is restarted, so VmHWM minus this is the growth during the
    // task alone.
    const long rss_before = status_kib("VmRSS");
    auto start = std::chrono::steady_clock::now();
    auto item = start_pending_download(app, manager, std::make_shared<testing::CoreProxySource>(mihomo), pending->id,
                                       "big.bin");
    if (!item) {
        std::cerr << item.error() << "\n";
        return 1;
    }
    {
        std::unique_lock lock(app.mutex);
        // Waits with no timeout until the status is non-empty and neither "queued" nor
        // "downloading"; any other status, success or failure, ends the wait.
        app.changed.wait(lock, [&] { return app.last_status != "queued" && app.last_status != "downloading" &&
                                            !app.last_status.empty(); });
    }
    double ours_seconds = seconds_since(start);
    // Both values are in KiB, so the printed MB is this divided by 1024.
    const long peak_growth_kib = status_kib("VmHWM") - rss_before;

    // file_size throws when the file does not exist, which ends the run without the report.
    auto size = std::filesystem::file_size(item->path);
    std::printf("curl: %.2f s, %.1f MiB/s\n", curl_seconds, TOTAL / 1048576.0 / curl_seconds);
    std::printf("pellora: %.2f s, %.1f MiB/s (%s, %llu bytes)\n", ours_seconds, TOTAL / 1048576.0 / ours_seconds,
                app.last_status.c_str(), static_cast<unsigned long long>(size));
    // curl's time over ours: for example, curl in 4.0 s and ours in 4.4 s gives 0.91.
    std::printf("throughput ratio (pellora / curl): %.2f  (goal >= 0.9)\n", curl_seconds / ours_seconds);
    std::printf("peak resident memory growth: %.1f MB  (goal < 20 MB)\n",
                static_cast<double>(peak_growth_kib) / 1024.0);

    (void)mihomo->stop_process();
    // stop makes listen_after_bind return, so the listening thread can be joined.
    server.stop();
    listening.join();
    return 0;
}
