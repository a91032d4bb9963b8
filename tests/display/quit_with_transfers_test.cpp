#include <gtest/gtest.h>

#include <condition_variable>

#include "ai_webviews/ai_views_support.h"
#include "config/app_config.h"
#include "downloads/download_manager.h"
#include "downloads/download_naming.h"
#include "mihomo/manager.h"
#include "mihomo/mihomo_test_support.h"
#include "mihomo/route.h"
#include "support/display_fixture.h"
#include "support/stalling_site.h"
#include "updates/update_cache.h"
#include "updates/update_server.h"
#include "updates/updater.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

// Starts a command from the page without waiting for its answer.
void start_command(Desktop& desktop, const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    ASSERT_TRUE(desktop
                    .evaluate_in_view("main", "window.__PELLORA_IPC__.invoke(" + nlohmann::json(command).dump() + ", " +
                                                  args.dump() + ").catch(() => {}); return null;")
                    .ok())
        << command;
}

std::vector<fs::path> partial_files(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".part")) found.push_back(entry.path());
    }
    return found;
}

// A bare page over the stand-in core.
class QuitWithTransfers : public DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        std::ofstream(home.root() / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
        use_bare_page();
        use_standin_core();
    }

    // Shows the site in an AI view, so its downloads have a source, and starts the stand-in core.
    void prepare(Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-kimi", site.url("/page"), 0, 40, 400, 300)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return document.title", "site"), "site");
        auto mihomo = app.state().find<MihomoManager>();
        ASSERT_TRUE(mihomo->start_with_route(standin_plan()).proxy_available);
        config_path = mihomo->config_path().string();
    }

    // Starts a download of `path` from the site as the page's save dialog does; answers the record's id.
    std::string start_page_download(Application& app, const std::string& path, const std::string& name) {
        auto pending = app.state().find<DownloadManager>()->queue_pending_download("ai-kimi", site.url(path), name);
        EXPECT_TRUE(pending.ok());
        if (!pending.ok()) return {};
        auto started = invoke(app.desktop(), "start_pending_download", {{"id", pending->id}, {"fileName", name}});
        EXPECT_EQ(started["ok"], true) << started;
        return started["value"].value("id", std::string());
    }

    // The history as the next start reads it.
    std::vector<DownloadItem> saved_history() const {
        std::ifstream file(home.config_folder() / "download-history.json");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return parse_history_text(text);
    }

    StallingSite site;
    fs::path downloads = home.root() / "Downloads";
    std::string config_path;
};

// Quitting with a stalled update download, a stalled page download and a hanging subscription fetch in flight:
// the program ends at once with exit code 0, no core and no partial file, and the download is recorded as
// interrupted.
TEST_F(QuitWithTransfers, EndsWithinThreeSecondsWhateverIsInFlight) {
    UpdateServer updates;
    ASSERT_TRUE(updates.ok());
    updates.offer("0.2.1", std::string(4096, 'u'));
    updates.delivery = PackageDelivery::Stall;
    std::string download_id;
    std::chrono::steady_clock::time_point asked;
    int code = run([&](Application& app) {
        prepare(app);
        Desktop& desktop = app.desktop();
        UpdateServiceSettings& settings = app.update_settings();
        settings.endpoint = updates.endpoint();
        settings.pubkey = public_key_text();
        settings.ca_file = update_fixture("test-ca.pem").string();

        start_command(desktop, "download_app_update");
        auto pending = app.state().find<DownloadManager>()->queue_pending_download("ai-kimi", site.url("/stalled.bin"),
                                                                                  "stalled.bin");
        ASSERT_TRUE(pending.ok());
        auto started = invoke(desktop, "start_pending_download", {{"id", pending->id}, {"fileName", "stalled.bin"}});
        ASSERT_EQ(started["ok"], true) << started;
        download_id = started["value"]["id"];
        start_command(desktop, "refresh_subscription", {{"url", site.url("/subscription")}});

        ASSERT_TRUE(eventually([&] { return updates.package_requests() == 1; }, 20s)) << "the update download runs";
        ASSERT_TRUE(site.wait_for("/stalled.bin")) << "the page download runs";
        ASSERT_TRUE(site.wait_for("/subscription")) << "the subscription fetch runs";
        ASSERT_TRUE(eventually([&] { return fs::exists(part_file_path(downloads / "stalled.bin")); }))
            << "the page download writes its partial file";
        ASSERT_TRUE(eventually([&] { return fs::exists(update_cache_dir().value() / UPDATE_PACKAGE_PART_FILE); }))
            << "the update download writes its partial file";

        asked = std::chrono::steady_clock::now();
        start_command(desktop, "quit_app");
    });
    end_application();
    const auto took = std::chrono::steady_clock::now() - asked;

    std::cout << "the program ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after quit_app" << std::endl;
    EXPECT_EQ(code, 0);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(processes_mentioning(config_path), 0) << "no core is left";
    EXPECT_TRUE(partial_files(downloads).empty());
    EXPECT_TRUE(partial_files(update_cache_dir().value()).empty());
    auto history = saved_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].id, download_id);
    EXPECT_EQ(history[0].status, DownloadStatus::Failed);
    EXPECT_EQ(history[0].error, "软件上次退出时下载中断");
}

// The download task may still be starting (reading the page's cookies from the window) when the program ends:
// it must finish before the window and the managers go, and leave a record the next start understands.
TEST_F(QuitWithTransfers, QuitRightAfterStartingAPendingDownload) {
    int code = run([&](Application& app) {
        prepare(app);
        Desktop& desktop = app.desktop();
        auto pending = app.state().find<DownloadManager>()->queue_pending_download("ai-kimi", site.url("/stalled.bin"),
                                                                                  "stalled.bin");
        ASSERT_TRUE(pending.ok());
        // Both calls leave in the same turn of the page. The quit they ask for can end the page before its answer
        // to this script comes back, so that answer tells nothing; what the quit left behind is checked below.
        (void)desktop.evaluate_in_view("main", "const ipc = window.__PELLORA_IPC__;"
                                               "ipc.invoke('start_pending_download', {id: " +
                                                   nlohmann::json(pending->id).dump() +
                                                   ", fileName: 'stalled.bin'}).catch(() => {});"
                                                   "ipc.invoke('quit_app').catch(() => {}); return null;");
    });
    end_application();

    EXPECT_EQ(code, 0);
    EXPECT_EQ(processes_mentioning(config_path), 0) << "no core is left";
    EXPECT_TRUE(partial_files(downloads).empty());
    auto history = saved_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, DownloadStatus::Failed);
    EXPECT_EQ(history[0].error, "软件上次退出时下载中断");
}

// Starts `command` from the page and asks there for the program's end `delay` later, without waiting for either:
// the quit goes through the page as the button's does, so whatever keeps the page busy delays it too.
void start_then_quit(Desktop& desktop, const std::string& command, std::chrono::milliseconds delay,
                     const nlohmann::json& args = nlohmann::json::object()) {
    (void)desktop.evaluate_in_view("main", "const ipc = window.__PELLORA_IPC__; ipc.invoke(" +
                                               nlohmann::json(command).dump() + ", " + args.dump() +
                                               ").catch(() => {}); setTimeout(() => ipc.invoke('quit_app').catch(() => {}), " +
                                               std::to_string(delay.count()) + "); return null;");
}

// Returns once the program's main loop has ended, or after `limit`.
void wait_for_program_end(Desktop& desktop, std::chrono::seconds limit) {
    (void)eventually([&] { return !desktop.evaluate_in_view("main", "return 1;").ok(); }, limit);
}

// However a first update download ended, a slow second one and the quit asked for three seconds after it leave
// the program ending within three seconds, with exit code 0, no core and no partial file. The quit is asked for
// through the page, so anything that keeps the page busy keeps the program waiting too.
TEST_F(QuitWithTransfers, EndsWithinThreeSecondsHoweverTheUpdateDownloadBeforeEnded) {
    constexpr std::uint64_t MiB = std::uint64_t{1024} * 1024;
    struct Case {
        std::string name;
        std::function<void(UpdateServer&, UpdateServiceSettings&)> arrange;
        bool finishes;
    };
    const Case cases[] = {
        {"finished", [](UpdateServer& server, UpdateServiceSettings&) { server.offer("0.2.1", std::string(4096, 'f')); },
         true},
        // Small pieces reach the program as that many chunks, each one a progress report at most.
        {"refused at the size cap",
         [](UpdateServer& server, UpdateServiceSettings& settings) {
             server.offer_generated("0.2.1", 1);
             server.delivery = PackageDelivery::Endless;
             server.endless_piece = 256;
             settings.package_size_limit = 8 * MiB;
         },
         false},
        {"signature refused",
         [](UpdateServer& server, UpdateServiceSettings&) {
             server.offer("0.2.1", std::string(4096, 's'), "n", "other-test");
         },
         false},
        {"cut off by the server",
         [](UpdateServer& server, UpdateServiceSettings&) {
             server.offer("0.2.1", std::string(4096, 'c'));
             server.delivery = PackageDelivery::BreakOff;
         },
         false},
        {"stalled and given up",
         [](UpdateServer& server, UpdateServiceSettings& settings) {
             server.offer("0.2.1", std::string(4096, 'w'));
             server.delivery = PackageDelivery::Stall;
             settings.low_speed_time = 1s;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = std::make_unique<UpdateServer>();
        UpdateServer second;
        ASSERT_TRUE(first->ok() && second.ok());
        second.offer("0.2.1", std::string(4096, 't'));
        second.delivery = PackageDelivery::Trickle;
        std::chrono::steady_clock::time_point quit_asked;
        int code = run([&](Application& app) {
            prepare(app);
            Desktop& desktop = app.desktop();
            UpdateServiceSettings& settings = app.update_settings();
            settings.pubkey = public_key_text();
            settings.ca_file = update_fixture("test-ca.pem").string();
            c.arrange(*first, settings);
            settings.endpoint = first->endpoint();
            // The web UI draws every progress report; this listener costs the page about as much per report.
            ASSERT_TRUE(desktop
                            .evaluate_in_view("main", "window.__PELLORA_IPC__.listen('app-update-progress', () => {"
                                                      " const until = performance.now() + 0.5;"
                                                      " while (performance.now() < until) {} }); return null;")
                            .ok());

            // The first download is watched through its files, not its answer, which comes through the page.
            start_command(desktop, "download_app_update");
            ASSERT_TRUE(eventually([&] { return first->package_requests() == 1; }, 20s)) << "the first download runs";
            const fs::path ended_with =
                update_cache_dir().value() / (c.finishes ? "metadata.json" : UPDATE_PACKAGE_PART_FILE);
            ASSERT_TRUE(eventually([&] { return fs::exists(ended_with) == c.finishes; }, 30s))
                << "the first download ends";
            first.reset();

            settings.endpoint = second.endpoint();
            quit_asked = std::chrono::steady_clock::now() + 3s;
            start_then_quit(desktop, "download_app_update", 3s);
            wait_for_program_end(desktop, 60s);
        });
        end_application();
        const auto took = std::chrono::steady_clock::now() - quit_asked;

        EXPECT_EQ(code, 0);
        EXPECT_LT(took, 3s) << "the program ended "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms after the quit was asked for";
        EXPECT_EQ(second.package_requests(), 1) << "the second download was in flight";
        EXPECT_EQ(processes_mentioning(config_path), 0) << "no core is left";
        EXPECT_TRUE(partial_files(update_cache_dir().value()).empty());
    }
}

// The same for the other transfers: however a first page download or subscription fetch ended, a slow page
// download and a hanging subscription fetch with the quit asked for three seconds later leave the program ending
// within three seconds, with exit code 0, no core and no partial file.
TEST_F(QuitWithTransfers, EndsWithinThreeSecondsHoweverAPageDownloadOrSubscriptionFetchBeforeEnded) {
    struct Case {
        std::string name;
        // Runs the first transfer to its end.
        std::function<void(Application&)> first;
    };
    auto page_download = [this](const std::string& path, bool cancel) {
        return [this, path, cancel](Application& app) {
            const std::string id = start_page_download(app, path, "first.bin");
            if (cancel) {
                ASSERT_TRUE(site.wait_for(path));
                ASSERT_EQ(invoke(app.desktop(), "cancel_download", {{"id", id}}), succeeded());
            }
            auto manager = app.state().find<DownloadManager>();
            ASSERT_TRUE(eventually(
                [&] {
                    for (const auto& item : manager->items())
                        if (item.id == id) return is_finished(item.status);
                    return false;
                },
                20s))
                << "the first download ends";
        };
    };
    const Case cases[] = {
        {"page download finished", page_download("/file.bin", false)},
        {"page download refused by the server", page_download("/missing.bin", false)},
        {"page download cut off", page_download("/cut.bin", false)},
        {"page download cancelled", page_download("/trickle.bin", true)},
        {"subscription fetch failed",
         [this](Application& app) {
             auto answer = invoke(app.desktop(), "refresh_subscription", {{"url", site.url("/missing")}});
             ASSERT_EQ(answer["ok"], false) << answer;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::chrono::steady_clock::time_point quit_asked;
        int trickles_before = site.arrivals("/trickle.bin");
        int subscriptions_before = site.arrivals("/subscription");
        int code = run([&](Application& app) {
            prepare(app);
            c.first(app);
            start_page_download(app, "/trickle.bin", "second.bin");
            quit_asked = std::chrono::steady_clock::now() + 3s;
            start_then_quit(app.desktop(), "refresh_subscription", 3s, {{"url", site.url("/subscription")}});
            wait_for_program_end(app.desktop(), 60s);
        });
        end_application();
        const auto took = std::chrono::steady_clock::now() - quit_asked;

        EXPECT_EQ(code, 0);
        EXPECT_LT(took, 3s) << "the program ended "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms after the quit was asked for";
        EXPECT_GT(site.arrivals("/trickle.bin"), trickles_before) << "the slow download was in flight";
        EXPECT_EQ(site.arrivals("/subscription"), subscriptions_before + 1) << "the hanging fetch was in flight";
        EXPECT_EQ(processes_mentioning(config_path), 0) << "no core is left";
        EXPECT_TRUE(partial_files(downloads).empty());
    }
}

}  // namespace
}  // namespace pellora
