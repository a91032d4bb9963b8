/*
 * End-to-end tests of UpdateService against an HTTPS test server: checking the manifest,
 * downloading and verifying a package into the cache, and installing the cached package. The
 * fixture points the settings at the server, trusts a test CA, sets short timeouts, and builds a
 * core manager and the service with a hand-over that closes views and stops the core. RecordingApp
 * collects the events the service emits, above all "app-update-progress". Tests change settings
 * after the service exists and expect the next call to see the change. The install tests also run
 * a core and read the JSON record the installer writes.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "ai_webviews/download_overlay.h"
#include "app/core_handover.h"
#include "config/app_config.h"
#include "mihomo/manager.h"
#include "mihomo/mihomo_test_support.h"
#include "mihomo/operation_lock.h"
#include "mihomo/route.h"
#include "platform/ai_view_host.h"
#include "platform/transfer_registry.h"
#include "support/background_work.h"
#include "support/loopback_server.h"
#include "support/null_view_host.h"
#include "support/recording_app.h"
#include "support/test_home.h"
#include "support/waiting.h"
#include "update_server.h"
#include "update_test_support.h"
#include "updates/update_cache.h"
#include "updates/update_service.h"

namespace fs = std::filesystem;

namespace pellora {
namespace {

using testing::PackageDelivery;
using testing::read_file_bytes;

// The program as the update service sees it, with two AI views, a sign-in pop-up and a link relay open.
class RecordingApp final : public testing::RecordingApp {
public:
    RecordingApp() : testing::RecordingApp(&views) {}
    std::vector<nlohmann::json> progress() { return payloads("app-update-progress"); }

    // Four views are open; a successful or failed hand-over must close all of them, while a
    // refusal must leave all four.
    testing::NullViewHost views{{"ai-chatgpt", "ai-kimi", "auth-ai-chatgpt", "external-ai-kimi"}};
};

// Builds one progress payload; total and percent are json so they can be null when the length is
// unknown.
nlohmann::json progress(const std::string& phase, std::uint64_t downloaded, nlohmann::json total,
                        nlohmann::json percent) {
    return {{"phase", phase}, {"downloaded", downloaded}, {"total", total}, {"percent", percent}};
}

class UpdateFlowTest : public ::testing::Test {
protected:
    UpdateFlowTest() {
        settings.endpoint = server.endpoint();
        settings.pubkey = testing::public_key_text();
        settings.ca_file = testing::update_fixture("test-ca.pem").string();
        settings.running_version = "0.2.0";
        // Short timeouts keep the slow-server and stall cases well inside the 15 seconds the
        // download failure test allows.
        settings.manifest_timeout = std::chrono::seconds(3);
        settings.connect_timeout = std::chrono::seconds(3);
        settings.low_speed_time = std::chrono::seconds(2);
    }

    fs::path cache() const { return update_cache_dir().value(); }

    // A complete cache entry for `version`, as a download would have stored it.
    void cache_release(const std::string& version, const std::string& bytes, const std::string& signature,
                       const std::string& url) {
        ASSERT_TRUE(testing::cache_package(
            cache(), CachedUpdateMetadata{version, url, signature, sha256_hex(bytes), "f", "0"}, bytes));
    }

    bool cached() const { return fs::exists(cache() / "metadata.json"); }

    testing::TemporaryHome home;
    testing::UpdateServer server;
    UpdateServiceSettings settings;
    // The program's own, which quitting stops.
    BackgroundWork work;
    // The manager and the service share work.transfers, so stop_all on it ends a running download
    // the way quitting does.
    std::shared_ptr<MihomoManager> manager = create_mihomo_manager(work.transfers, PELLORA_STANDIN_MIHOMO);
    UpdateService updates{settings, work.transfers,
                          core_install_handover(manager, std::make_shared<DownloadCards>(work.workers))};
    RecordingApp app;
};

TEST_F(UpdateFlowTest, CheckReportsANewerReleaseOverHttps) {
    server.offer("0.2.1", "pkg", " 修复若干问题\n第二行 \n");
    // The expected notes show that the blanks at the start and end of the text, and at the end of
    // its second line, are trimmed.
    auto result = updates.check();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(nlohmann::ordered_json(result.value()).dump(),
              R"({"available":true,"currentVersion":"0.2.0","version":"0.2.1","notes":"修复若干问题\n第二行","date":"2025-01-02 3:04:05.0 +00:00:00"})");
    // One manifest request with a non-empty query that asks for JSON.
    ASSERT_EQ(server.manifest_queries.size(), 1u);
    EXPECT_FALSE(server.manifest_queries[0].empty());
    EXPECT_EQ(server.manifest_accepts[0], "application/json");
}

TEST_F(UpdateFlowTest, CheckKeepsTheCacheInStepWithTheServer) {
    // Same and older versions: nothing available, and any cached package goes.
    for (const char* offered : {"0.2.0", "0.1.0"}) {
        server.offer(offered, "pkg");
        // The cached 0.3.0 is newer than the offer but still goes: after a check the cache keeps
        // only the release that is offered.
        cache_release("0.3.0", "old", "c2ln", server.package_url("0.3.0"));
        auto result = updates.check();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(nlohmann::ordered_json(result.value()).dump(),
                  R"({"available":false,"currentVersion":"0.2.0","version":null,"notes":null,"date":null})");
        EXPECT_FALSE(cached()) << offered;
    }
    // A cached package of the offered release survives; one whose address differs does not.
    server.offer("0.2.1", "pkg");
    // An entry whose version and URL both match the offer is kept.
    cache_release("0.2.1", "pkg", server.signature, server.package_url("0.2.1"));
    ASSERT_TRUE(updates.check());
    EXPECT_TRUE(cached());
    cache_release("0.2.1", "pkg", server.signature, server.package_url("0.2.1") + "x");
    ASSERT_TRUE(updates.check());
    EXPECT_FALSE(cached());
    // Damaged metadata is cleared and the check goes on.
    testing::write_file_bytes(cache() / "metadata.json", "{");
    testing::write_file_bytes(cache() / "update-package.bin", "pkg");
    // Metadata that cannot be parsed is cleared, and the check still reports the offered release.
    EXPECT_TRUE(updates.check().value().available);
    EXPECT_FALSE(cached());
}

TEST_F(UpdateFlowTest, CheckFailuresLeaveTheCacheAlone) {
    // Notes made only of blanks count as missing; the check fails and the valid cache entry stays.
    server.offer("0.2.1", "pkg", " \n\t ");
    cache_release("0.2.1", "pkg", server.signature, server.package_url("0.2.1"));
    EXPECT_EQ(updates.check().error(), "更新清单缺少更新说明，请联系发布者");
    EXPECT_TRUE(cached());

    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string expected_start;
    };
    // A plain-HTTP server that would answer with a perfectly good manifest.
    testing::LoopbackServer plain([&](httplib::Server& routes) {
        // The manifest is captured by value when the server is built, so this plain server always
        // serves a valid one.
        routes.Get("/update/latest.json", [manifest = server.manifest](const httplib::Request&, httplib::Response& response) {
            response.set_content(manifest, "application/json");
        });
    });
    // Six seconds of delay exceeds the three-second manifest timeout. A redirect from HTTPS to
    // plain HTTP is not followed. Without ca_file only the system store is used, and it does not
    // accept the test server's certificate. A plain-HTTP endpoint gets its own message.
    const Case cases[] = {
        {"malformed manifest", [&] { server.manifest = "{\"version\":"; }, "更新清单无效："},
        {"404", [&] { server.manifest_status = 404; },
         "更新服务器返回错误状态：HTTP 404（找不到请求的内容），请稍后重试"},
        {"500", [&] { server.manifest_status = 500; },
         "更新服务器返回错误状态：HTTP 500（服务器内部错误），请稍后重试"},
        {"slow server", [&] { server.manifest_delay = std::chrono::seconds(6); }, "无法检查更新："},
        {"redirect to plain http",
         [&] {
             server.manifest_status = 302;
             server.manifest_location = plain.url("/update/latest.json");
         },
         "无法检查更新："},
        {"system CA store only", [&] { settings.ca_file.clear(); }, "无法检查更新："},
        {"plain http endpoint", [&] { settings.endpoint = "http://127.0.0.1:1/update/latest.json"; },
         "更新地址必须使用 HTTPS："},
    };
    for (const auto& c : cases) {
        // Each case changes the settings or the server; both are put back at the end, so the next
        // case starts from a working setup.
        const UpdateServiceSettings saved = settings;
        server.offer("0.2.1", "pkg");
        c.arrange();
        auto result = updates.check();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().rfind(c.expected_start, 0), 0u) << c.name << ": " << result.error();
        // A check that fails leaves the cache untouched.
        EXPECT_TRUE(cached()) << c.name;
        settings = saved;
        server.manifest_status = 200;
        server.manifest_location.clear();
        server.manifest_delay = std::chrono::milliseconds(0);
    }
}

TEST_F(UpdateFlowTest, DownloadReportsEveryChunkThenStoresTheVerifiedPackage) {
    const std::string package(350, 'p');
    server.offer("0.2.1", package);
    server.delivery = PackageDelivery::TimedChunks;
    // Percent is rounded down: 100 of 350 is 28.6, giving 28, and 300 of 350 is 85.7, giving 85.
    server.chunk_sizes = {100, 200, 50};
    // An entry with the same version and URL but old bytes is replaced by the verified download.
    cache_release("0.2.1", "old", server.signature, server.package_url("0.2.1"));

    auto info = updates.download(app);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(nlohmann::ordered_json(info.value()).dump(), R"({"downloaded":true,"version":"0.2.1"})");
    EXPECT_EQ(app.progress(), (std::vector<nlohmann::json>{progress("downloading", 100, 350, 28),
                                                            progress("downloading", 300, 350, 85),
                                                            progress("downloading", 350, 350, 100),
                                                            progress("downloaded", 350, 350, 100)}));
    auto metadata = load_cached_update(cache());
    ASSERT_TRUE(metadata && metadata.value());
    EXPECT_EQ(metadata.value()->file_name, "Pellora_0.2.1_x64-setup.exe");
    EXPECT_EQ(metadata.value()->sha256, sha256_hex(package));
    EXPECT_EQ(metadata.value()->url, server.package_url("0.2.1"));
    EXPECT_EQ(metadata.value()->signature, server.signature);
    EXPECT_EQ(read_file_bytes(cache() / "update-package.bin"), package);
}

TEST_F(UpdateFlowTest, DownloadWithoutALengthAndWithALegacySignature) {
    // The final true asks for a legacy signature. Without a length, total and percent stay null
    // until the end, where the final event takes the bytes received as the total.
    server.offer("0.2.1", std::string(5000, 'q'), "说明", "update-test", true);
    server.delivery = PackageDelivery::WithoutLength;
    ASSERT_TRUE(updates.download(app));
    auto events = app.progress();
    ASSERT_GE(events.size(), 2u);
    // Checks every event except the last.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["phase"], "downloading");
        EXPECT_TRUE(events[i]["total"].is_null());
        EXPECT_TRUE(events[i]["percent"].is_null());
    }
    EXPECT_EQ(events.back(), progress("downloaded", 5000, 5000, 100));
}

TEST_F(UpdateFlowTest, DownloadFailuresLeaveAnEmptyCacheAndNoDownloadedEvent) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string expected_start;
    };
    const Case cases[] = {
        {"404", [&] { server.package_status = 404; },
         "更新服务器返回错误状态：HTTP 404（找不到请求的内容），请稍后重试"},
        {"another key", [&] { server.offer("0.2.1", "pkg", "n", "other-test"); },
         "更新安装包签名校验失败：The signature was created with a different key than the one provided"},
        {"stall", [&] { server.delivery = PackageDelivery::Stall; }, "更新安装包下载失败："},
        {"broken off", [&] { server.delivery = PackageDelivery::BreakOff; }, "更新安装包下载失败："},
    };
    for (const auto& c : cases) {
        RecordingApp fresh;
        // Each case restores a good offer and puts an old entry in the cache, so a failed download
        // must also remove what was already there.
        server.offer("0.2.1", std::string(4096, 'z'));
        server.package_status = 200;
        server.delivery = PackageDelivery::Whole;
        cache_release("0.2.1", "old", server.signature, server.package_url("0.2.1"));
        c.arrange();
        const auto started = std::chrono::steady_clock::now();
        auto info = updates.download(fresh);
        ASSERT_FALSE(info) << c.name;
        EXPECT_EQ(info.error().rfind(c.expected_start, 0), 0u) << c.name << ": " << info.error();
        // The stall case depends on the two-second low_speed_time ending the transfer well inside
        // this bound.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << c.name;
        EXPECT_FALSE(fs::exists(cache() / "metadata.json")) << c.name;
        EXPECT_FALSE(fs::exists(cache() / "update-package.bin")) << c.name;
        for (const auto& event : fresh.progress()) EXPECT_NE(event["phase"], "downloaded") << c.name;
    }
}

// Only the update cache's own files, ".part" ones included; installer copies and the like are not looked at.
std::vector<std::string> cache_files(const fs::path& folder) {
    // The error_code overload turns a missing folder into an empty list, and the regular-file
    // filter leaves out installer-copy folders.
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The package goes to disk as it arrives: memory stays flat whatever the server sends, a package past the cap is
// refused, and the cache ends empty or valid.
TEST_F(UpdateFlowTest, DownloadStreamsToTheCacheWithinTheSizeCap) {
    constexpr std::uint64_t MiB = std::uint64_t{1024} * 1024;
    struct Case {
        std::string name;
        // An empty string means the case must fail, with nothing to keep.
        std::function<std::string()> arrange;  // answers the package's SHA-256 when it is one to keep
        std::uint64_t limit;
        std::string expected_error;
    };
    const Case cases[] = {
        {"endless body",
         [&] {
             // An offer of one byte with an endless body: the announced size does not bound what
             // arrives, so the cap must apply to the bytes received.
             server.offer_generated("0.2.1", 1);
             server.delivery = PackageDelivery::Endless;
             return std::string();
         },
         8 * MiB, "更新安装包过大：超过 8 MiB 的上限"},
        {"announced past the cap",
         [&] {
             // One byte over 8 MiB is announced, so the length alone is enough to refuse.
             server.offer_generated("0.2.1", 8 * MiB + 1);
             return std::string();
         },
         8 * MiB, "更新安装包过大：超过 8 MiB 的上限"},
        {"good package of 100 MB", [&] { return server.offer_generated("0.2.1", std::uint64_t{100} * 1000 * 1000); },
         DEFAULT_PACKAGE_SIZE_LIMIT, ""},
    };
    for (const auto& c : cases) {
        settings.package_size_limit = c.limit;
        const std::string sha256 = c.arrange();
        RecordingApp fresh;
        // The resident size is taken before the run and the peak after it, with the peak reset in
        // between; growth under 20 MiB means the body is not held in memory.
        const long before = testing::status_kilobytes("VmRSS");
        testing::reset_peak_memory();
        const auto started = std::chrono::steady_clock::now();
        auto info = updates.download(fresh);
        const auto took = std::chrono::steady_clock::now() - started;
        const long grown = testing::status_kilobytes("VmHWM") - before;
        EXPECT_LT(grown, 20 * 1024) << c.name << ": peak memory grew by " << grown << " kB";
        // The page handles events one at a time; a fast server must not bury its other traffic under them.
        EXPECT_LE(fresh.progress().size(), static_cast<std::size_t>(took / std::chrono::milliseconds(180)) + 3)
            << c.name << " in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        if (c.expected_error.empty()) {
            ASSERT_TRUE(info) << c.name << ": " << info.error();
            EXPECT_EQ(cache_files(cache()), (std::vector<std::string>{"metadata.json", "update-package.bin"})) << c.name;
            auto loaded = load_cached_update(cache());
            ASSERT_TRUE(loaded && loaded.value()) << c.name;
            EXPECT_EQ(loaded.value()->sha256, sha256) << c.name;
            EXPECT_EQ(fs::file_size(cache() / "update-package.bin"), 100u * 1000 * 1000) << c.name;
            EXPECT_EQ(fresh.progress().back(),
                      progress("downloaded", std::uint64_t{100} * 1000 * 1000, std::uint64_t{100} * 1000 * 1000, 100));
        } else {
            ASSERT_FALSE(info) << c.name;
            EXPECT_EQ(info.error(), c.expected_error) << c.name;
            EXPECT_TRUE(cache_files(cache()).empty()) << c.name;
            // No event may report more downloaded bytes than the cap.
            for (const auto& event : fresh.progress()) EXPECT_LE(event["downloaded"].get<std::uint64_t>(), c.limit);
        }
    }
}

// The cache has one set of file names: a second download while one runs would write into the first one's files.
TEST_F(UpdateFlowTest, ASecondDownloadWhileOneRunsIsToldToWait) {
    server.offer("0.2.1", std::string(4096, 'z'));
    server.delivery = PackageDelivery::Stall;
    RecordingApp first_app, second_app;
    // Stalled delivery keeps the first download open, so the second call overlaps it.
    auto first = std::async(std::launch::async, [&] { return updates.download(first_app); });
    (void)testing::eventually([&] { return server.package_requests() != 0; });
    ASSERT_EQ(server.package_requests(), 1) << "the first download runs";

    auto second = updates.download(second_app);
    ASSERT_FALSE(second);
    // The second call is refused without a request reaching the server.
    EXPECT_EQ(second.error(), "更新包正在下载，请等待当前下载完成");
    EXPECT_EQ(server.package_requests(), 1);

    // The web UI's silent check and its cache query meanwhile leave the running download's file alone.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(cache() / UPDATE_PACKAGE_PART_FILE); }));
    auto checked = updates.check();
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_TRUE(checked.value().available);
    auto queried = updates.cached_update();
    ASSERT_TRUE(queried) << queried.error();
    // A part file alone is not a downloaded update.
    EXPECT_FALSE(queried.value().downloaded);
    EXPECT_TRUE(fs::exists(cache() / UPDATE_PACKAGE_PART_FILE));

    // Quitting stops the first one at once, and it leaves nothing behind.
    work.transfers.stop_all();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto stopped = first.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "更新安装包下载失败：程序正在退出");
    EXPECT_TRUE(cache_files(cache()).empty());
}

// A program its user cannot rewrite (a system package's) leaves its updates to the package manager, asking no
// server.
TEST_F(UpdateFlowTest, ASystemPackageLeavesUpdatesToThePackageManager) {
    server.offer("0.2.1", "pkg");
    // With installs_itself off, check, download and install_cached all refuse with the same
    // message and contact no server.
    settings.installs_itself = false;
    auto checked = updates.check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "请通过系统软件包管理器更新 Pellora");
    auto downloaded = updates.download(app);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), "请通过系统软件包管理器更新 Pellora");
    Status installed = updates.install_cached(app);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "请通过系统软件包管理器更新 Pellora");
    EXPECT_TRUE(server.manifest_queries.empty());
    EXPECT_EQ(server.package_requests(), 0);
}

TEST_F(UpdateFlowTest, DownloadRefusesAReleaseThatIsNotNewer) {
    server.offer("0.2.0", "pkg");
    // Unlike a check, a download refused because the offer is not newer leaves the cache and sends
    // no progress.
    cache_release("0.3.0", "old", "c2ln", server.package_url("0.3.0"));
    EXPECT_EQ(updates.download(app).error(), "当前已经是最新版本");
    EXPECT_TRUE(cached());
    EXPECT_TRUE(app.progress().empty());
}

class UpdateInstallTest : public UpdateFlowTest {
protected:
    UpdateInstallTest() {
        ::setenv("PELLORA_TEST_INSTALLER_RECORD", record.c_str(), 1);
        // One node, so prepare_route can build a route for "HK 01".
        config.nodes = {testing::node_from_yaml("{name: HK 01, type: ss, server: hk.example.net, port: 1}")};
    }
    // Stops the core if a test left it running.
    ~UpdateInstallTest() override { (void)manager->stop_process(); }

    void start_core() {
        auto plan = prepare_route(config, "HK 01", std::nullopt);
        ASSERT_TRUE(plan);
        ASSERT_TRUE(manager->start_with_route(plan.value()).proxy_available);
    }

    // Downloads `bytes` as release 0.2.1 the way the user would.
    void download(const std::string& bytes) {
        server.offer("0.2.1", bytes);
        RecordingApp downloader;
        auto info = updates.download(downloader);
        ASSERT_TRUE(info) << info.error();
    }

    int running_cores() const { return testing::processes_mentioning(manager->config_path().string()); }

    int installer_copies() const {
        int count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(cache(), error))
            count += entry.path().filename().string().rfind("installer-", 0) == 0;
        return count;
    }

    fs::path record = home.root() / "installer-record.json";
    AppConfig config;
};

TEST_F(UpdateInstallTest, ClosesTheViewsStopsTheCoreAndStartsTheInstaller) {
    const std::string installer = read_file_bytes(PELLORA_STANDIN_INSTALLER);
    download(installer);
    start_core();

    // On success the app gets exit code 0 and one "preparing" event with the full size; the views
    // are closed, the core is stopped and the cache is cleared.
    Status installed = updates.install_cached(app);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(app.exit_code(), 0);
    EXPECT_EQ(app.progress(), std::vector<nlohmann::json>{progress("preparing", installer.size(), installer.size(), 100)});
    EXPECT_TRUE(app.views.view_labels().empty());
    EXPECT_FALSE(manager->is_process_alive());
    EXPECT_EQ(running_cores(), 0);
    EXPECT_FALSE(cached());

    ASSERT_TRUE(testing::eventually([&] { return fs::exists(record); }, std::chrono::seconds(30)))
        << "the installer never wrote its record";
    auto seen = nlohmann::json::parse(read_file_bytes(record));
    EXPECT_EQ(seen["argv"][1], "--install-mode=passive");
    // Clearing the cache after the hand-over keeps the copy the installer runs from.
    EXPECT_EQ(read_file_bytes(seen["argv"][0].get<std::string>()), installer);
    // No proxy change may start the core again while the installer runs, not even one already waiting.
    ProxyOperations& operations = manager->operations();
    // A ticket taken after the hand-over can no longer lock, so proxy operations stay shut while
    // the installer runs.
    EXPECT_FALSE(operations.lock(operations.take_ticket())) << "proxy operations ended with the hand-over";
    // Only this program's: another program's core in the same process is still changed.
    TransferRegistry other_transfers;
    auto other = create_mihomo_manager(other_transfers, PELLORA_STANDIN_MIHOMO);
    // A second manager with its own registry still locks, so the shutdown belongs to one manager
    // only.
    EXPECT_TRUE(other->operations().lock(other->operations().take_ticket()));
}

TEST_F(UpdateInstallTest, AFailedHandOverRestartsTheCoreWithItsConfiguration) {
    // Signed bytes that are no program pass verification and then fail at exec.
    download("signed, but no program");
    start_core();
    const auto config_before = manager->current_config_text();

    Status installed = updates.install_cached(app);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "无法启动更新安装程序：Exec format error");
    // No exit code means the app was not told to quit.
    EXPECT_FALSE(app.exit_code());
    EXPECT_TRUE(app.views.view_labels().empty());
    EXPECT_TRUE(app.saw("ai-webviews-closed"));
    EXPECT_TRUE(manager->is_process_alive());
    EXPECT_EQ(running_cores(), 1);
    // The core comes back with exactly the configuration text it had before.
    EXPECT_EQ(manager->current_config_text(), config_before);
    EXPECT_TRUE(cached());
    EXPECT_EQ(installer_copies(), 0) << "the copy that could not start is removed";
}

TEST_F(UpdateInstallTest, WaitsForARunningProxyOperationBeforeItStopsTheCore) {
    download("signed, but no program");
    start_core();
    Status installed;
    {
        // Holding every proxy operation's lock makes the install wait before it stops the core.
        ProxyOperationGuard proxy_change = manager->operations().lock_all();
        std::thread install([&] { installed = updates.install_cached(app); });
        // The pages close before the core's turn comes, which needs the proxy operations' lock.
        EXPECT_TRUE(testing::eventually([&] { return app.views.view_labels().empty(); }, std::chrono::seconds(30)))
            << "the install never closed the pages";
        EXPECT_EQ(running_cores(), 1) << "the core was stopped in the middle of a proxy change";
        // Releasing the lock lets the install stop the core, fail at exec and start the core
        // again.
        proxy_change.unlock();
        install.join();
    }
    ASSERT_FALSE(installed);
    EXPECT_EQ(running_cores(), 1);
}

TEST_F(UpdateInstallTest, AFailedHandOverLeavesAStoppedCoreStopped) {
    download("signed, but no program");
    // No core was running, and the failed hand-over does not start one.
    ASSERT_FALSE(updates.install_cached(app));
    EXPECT_FALSE(manager->is_process_alive());
    EXPECT_EQ(running_cores(), 0);
}

// Installing copies the package out of the cache and checks that copy piece by piece: a package of 100 MB leaves
// memory flat. Generated bytes are no program, so the hand-over fails and the copy goes again.
TEST_F(UpdateInstallTest, StagingALargePackageKeepsMemoryFlat) {
    server.offer_generated("0.2.1", std::uint64_t{100} * 1000 * 1000);
    RecordingApp downloader;
    ASSERT_TRUE(updates.download(downloader));
    start_core();

    const long before = testing::status_kilobytes("VmRSS");
    testing::reset_peak_memory();
    Status installed = updates.install_cached(app);
    const long grown = testing::status_kilobytes("VmHWM") - before;
    // Growth under 20 MiB while the 100 MB copy is staged shows it is hashed in pieces, not read
    // whole.
    EXPECT_LT(grown, 20 * 1024) << "peak memory grew by " << grown << " kB";
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "无法启动更新安装程序：Exec format error");
    EXPECT_EQ(app.progress(), std::vector<nlohmann::json>{progress("preparing", std::uint64_t{100} * 1000 * 1000,
                                                                   std::uint64_t{100} * 1000 * 1000, 100)});
    EXPECT_TRUE(cached());
    EXPECT_EQ(installer_copies(), 0);
}

TEST_F(UpdateInstallTest, RefusalsBeforeAnythingIsClosed) {
    start_core();
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string expected;
        bool cached_after;
    };
    // Every refusal comes before any view closes or the core stops, and it sends no progress. An
    // empty or damaged cache, or a changed byte, reports no downloaded update and leaves the cache
    // empty. A withdrawn release, where the server offers the running version again, keeps the
    // cache. A newer release online clears it. A missing key keeps it.
    const Case cases[] = {
        {"empty cache", [] {}, "没有可安装的已下载更新", false},
        {"damaged metadata",
         [&] {
             download("pkg");
             testing::write_file_bytes(cache() / "metadata.json", "[1]");
         },
         "没有可安装的已下载更新", false},
        {"changed package byte",
         [&] {
             download("pkg");
             testing::write_file_bytes(cache() / "update-package.bin", "pkh");
         },
         "没有可安装的已下载更新", false},
        {"withdrawn release",
         [&] {
             download("pkg");
             server.offer("0.2.0", "pkg");
         },
         "该更新已被撤回，请重新检查", true},
        {"another release online",
         [&] {
             download("pkg");
             server.offer("0.2.2", "pkg");
         },
         "线上更新已变化，请重新下载", false},
        {"no key in this build",
         [&] {
             download("pkg");
             settings.pubkey.clear();
         },
         "应用未配置更新签名公钥", true},
    };
    for (const auto& c : cases) {
        const UpdateServiceSettings saved = settings;
        // Every case starts from an empty cache.
        ASSERT_TRUE(clear_update_cache(cache()));
        c.arrange();
        Status installed = updates.install_cached(app);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_EQ(installed.error(), c.expected) << c.name;
        EXPECT_EQ(cached(), c.cached_after) << c.name;
        EXPECT_EQ(app.views.view_labels().size(), 4u) << c.name;
        EXPECT_TRUE(manager->is_process_alive()) << c.name;
        EXPECT_TRUE(app.progress().empty()) << c.name;
        EXPECT_EQ(installer_copies(), 0) << c.name << ": a copy that will not run is removed";
        settings = saved;
    }
}

}  // namespace
}  // namespace pellora
