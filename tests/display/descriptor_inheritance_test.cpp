// What the program opens stays the program's. The engine starts a network process and a web process for every new
// site profile, and the program starts its proxy core; each started process inherits every descriptor that lacks
// close-on-exec at that moment, from whichever thread opened it. A web process runs the sites' scripts, and a
// connection that another process also holds never closes when the program closes its own end.
//
// The test keeps a transfer of every kind in flight (update download, page download, subscription fetch,
// controller call to the core), writes the settings and the download history over and over, and meanwhile makes
// new views. Then, by inode, no socket, pipe or file of the program's may be open in an engine process or in the
// core, and every descriptor the program holds must be close-on-exec.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "ai_webviews/ai_views_support.h"
#include "downloads/download_manager.h"
#include "mihomo/controller.h"
#include "mihomo/manager.h"
#include "mihomo/mihomo_test_support.h"
#include "mihomo/route.h"
#include "platform/atomic_file.h"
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

// One open descriptor of a process, as /proc shows it.
struct Descriptor {
    int number = -1;
    std::string target;  // the link's text: a path, "socket:[N]", "pipe:[N]", "anon_inode:…"
    ino_t inode = 0;
    bool close_on_exec = false;

    bool is_socket() const { return target.starts_with("socket:"); }
    bool is_pipe() const { return target.starts_with("pipe:"); }
};

std::vector<Descriptor> descriptors_of(pid_t pid) {
    std::vector<Descriptor> found;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return found;
    while (dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        Descriptor descriptor;
        descriptor.number = std::atoi(entry->d_name);
        const std::string link = folder + "/" + entry->d_name;
        char target[4096];
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        struct stat info {};
        if (length < 0 || ::stat(link.c_str(), &info) != 0) continue;  // closed meanwhile
        descriptor.target.assign(target, static_cast<std::size_t>(length));
        descriptor.inode = info.st_ino;
        std::ifstream fdinfo("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
        for (std::string line; std::getline(fdinfo, line);)
            if (line.starts_with("flags:"))
                descriptor.close_on_exec = (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) != 0;
        found.push_back(std::move(descriptor));
    }
    ::closedir(listing);
    return found;
}

// This process's children whose name starts with `prefix` (names are cut at 15 characters).
std::vector<pid_t> children_named(const std::string& prefix) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && text.substr(open + 1, close - open - 1).starts_with(prefix)) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// The TCP sockets of this network namespace by inode: local port and remote port.
std::map<ino_t, std::pair<int, int>> tcp_ports_by_inode() {
    std::map<ino_t, std::pair<int, int>> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);  // the heading
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            auto port_of = [](const std::string& address) {
                return static_cast<int>(std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16));
            };
            if (inode != 0) ports[static_cast<ino_t>(inode)] = {port_of(local), port_of(remote)};
        }
    }
    return ports;
}

bool lies_within(const fs::path& path, const fs::path& folder) {
    const std::string text = path.string(), prefix = folder.string() + "/";
    return text.starts_with(prefix);
}

// Starts a command from the page without waiting for its answer.
void start_command(Desktop& desktop, const std::string& command,
                   const nlohmann::json& args = nlohmann::json::object()) {
    ASSERT_TRUE(desktop
                    .evaluate_in_view("main", "window.__PELLORA_IPC__.invoke(" + nlohmann::json(command).dump() + ", " +
                                                  args.dump() + ").catch(() => {}); return null;")
                    .ok())
        << command;
}

class DescriptorInheritance : public DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        std::ofstream(home.root() / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
        use_bare_page();
        use_standin_core();
    }

    // Starts a download of `path` from the site as the page's save dialog does.
    void start_page_download(Application& app, const std::string& path, const std::string& name) {
        auto pending = app.state().find<DownloadManager>()->queue_pending_download("ai-kimi", site.url(path), name);
        ASSERT_TRUE(pending.ok());
        auto started = invoke(app.desktop(), "start_pending_download", {{"id", pending->id}, {"fileName", name}});
        ASSERT_EQ(started["ok"], true) << started;
    }

    StallingSite site;
};

TEST_F(DescriptorInheritance, NothingOfTheProgramsReachesTheEngineOrTheCore) {
    UpdateServer updates;
    ASSERT_TRUE(updates.ok());
    updates.offer("0.2.1", std::string(4096, 'u'));
    // A trickle keeps the update's connection open however long the views below take to start on a busy machine:
    // a stalled one ends when the updater's low-speed limit gives up on it.
    updates.delivery = PackageDelivery::Trickle;
    // What this process held before the program began (the test's own streams and servers) is not the program's.
    std::set<std::pair<int, ino_t>> before;
    for (const auto& descriptor : descriptors_of(::getpid())) before.insert({descriptor.number, descriptor.inode});
    const std::string update_origin = updates.origin();
    const std::set<int> test_server_ports = {site.port(), sites.port(),
                                             std::stoi(update_origin.substr(update_origin.rfind(':') + 1))};
    const fs::path downloads = home.root() / "Downloads";
    const fs::path data_folder = home.data_folder();
    // The program's own files; the site profiles inside its data folder are the engine's.
    auto programs_file = [&](const std::string& path) {
        return lies_within(path, home.config_folder()) || lies_within(path, downloads) ||
               (lies_within(path, data_folder) && path.find("/ai-webviews/") == std::string::npos);
    };
    std::thread controller_call;

    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-kimi", site.url("/page"), 0, 40, 400, 300)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-kimi", "return document.title", "site"), "site");

        // The core, with a node whose delay test is accepted and never answered: a controller call in flight.
        auto mihomo = app.state().find<MihomoManager>();
        AppConfig proxies;
        proxies.nodes = {
            node_from_yaml("{name: HK 01, type: ss, server: hk.example.net, port: 1, standin-hang: true}")};
        ASSERT_TRUE(mihomo->start_with_route(prepare_route(proxies, "HK 01", std::nullopt).value()).proxy_available);
        const MihomoRoute route = mihomo->current_route().value();
        controller_call = std::thread([&transfers = mihomo->transfers(), route, probe = site.url("/page")] {
            auto client = controller_http_client(transfers, 150s);
            if (client) (void)client->send(delay_test_request(route.controller_port, route.secret, probe, "HK 01"));
        });

        UpdateServiceSettings& settings = app.update_settings();
        settings.endpoint = updates.endpoint();
        settings.pubkey = public_key_text();
        settings.ca_file = update_fixture("test-ca.pem").string();
        start_command(desktop, "download_app_update");
        start_page_download(app, "/stalled.bin", "stalled.bin");
        start_command(desktop, "refresh_subscription", {{"url", site.url("/subscription")}});
        ASSERT_TRUE(eventually([&] { return updates.package_requests() == 1; }, 30s)) << "the update download runs";
        ASSERT_TRUE(site.wait_for("/stalled.bin")) << "the page download runs";
        ASSERT_TRUE(site.wait_for("/subscription")) << "the subscription fetch runs";
        ASSERT_TRUE(eventually(
            [&] {
                const auto ports = tcp_ports_by_inode();
                for (const auto& descriptor : descriptors_of(::getpid())) {
                    auto found = ports.find(descriptor.inode);
                    if (descriptor.is_socket() && found != ports.end() && found->second.second == route.controller_port)
                        return true;
                }
                return false;
            },
            30s))
            << "the controller call runs";

        // The files written most often are written all the time while the new views start: the settings from the
        // page (each save a change, since an unchanged one writes nothing), the download history from small downloads.
        const std::uint64_t replacements_before = peek_atomic_sibling_number();
        ASSERT_TRUE(desktop
                        .evaluate_in_view("main",
                                          "const order = ['deepseek', 'doubao', 'qwen', 'kimi', 'chatgpt', "
                                          "'gemini', 'grok']; let saves = 0; window.saving = setInterval(() => "
                                          "window.__PELLORA_IPC__.invoke('save_ui_preferences', {currentSite: "
                                          "++saves % 2 ? 'kimi' : 'qwen', opacity: 1, darkMode: false, aiOrder: "
                                          "order}).catch(() => {}), 5); return null;")
                        .ok());
        int small = 0;
        for (const std::string id : {"deepseek", "qwen", "doubao", "gemini"}) {
            start_page_download(app, "/small.bin", "small-" + std::to_string(++small) + ".bin");
            ASSERT_EQ(
                invoke(desktop, "create_ai_webview", view_request("ai-" + id, site.url("/page"), 0, 40, 400, 300)),
                succeeded());
            ASSERT_EQ(wait_for_value(desktop, "ai-" + id, "return document.title", "site"), "site") << id;
        }
        ASSERT_TRUE(desktop.evaluate_in_view("main", "clearInterval(window.saving); return null;").ok());
        EXPECT_GE(peek_atomic_sibling_number() - replacements_before, 20u)
            << "the settings and the history were written over and over while the views started";

        // What is wrong at one moment: a descriptor of the program's without close-on-exec, or one that an engine
        // process or the core holds. `connections` counts the transfers' connections that the program holds.
        int connections = 0;
        auto problems_now = [&] {
            std::vector<std::string> problems;
            const auto ports = tcp_ports_by_inode();
            std::map<ino_t, std::string> programs;
            connections = 0;
            for (const auto& descriptor : descriptors_of(::getpid())) {
                if (before.count({descriptor.number, descriptor.inode}) > 0) continue;
                auto tcp = ports.find(descriptor.inode);
                if (descriptor.is_socket() && tcp != ports.end()) {
                    if (test_server_ports.count(tcp->second.first) > 0) continue;  // the test servers' own
                    const int remote = tcp->second.second;
                    if (test_server_ports.count(remote) > 0 || remote == route.controller_port ||
                        remote == route.proxy_port)
                        ++connections;
                }
                const bool own_file = programs_file(descriptor.target);
                if ((descriptor.is_socket() || descriptor.is_pipe() || descriptor.target.starts_with("anon_inode:") ||
                     own_file) &&
                    !descriptor.close_on_exec)
                    problems.push_back("descriptor " + std::to_string(descriptor.number) + " (" + descriptor.target +
                                       ") of the program lacks close-on-exec");
                if (descriptor.is_socket() || descriptor.is_pipe() || own_file)
                    programs[descriptor.inode] = descriptor.target;
            }
            for (const auto& [kind, prefix] :
                 {std::pair{"engine network process", "WebKitNetwork"},
                  std::pair{"engine web process", "WebKitWebProces"}, std::pair{"core", "mihomo"}}) {
                for (pid_t pid : children_named(prefix)) {
                    for (const auto& descriptor : descriptors_of(pid)) {
                        if (descriptor.number <= 2) continue;  // standard streams are passed on as they are
                        auto found = programs.find(descriptor.inode);
                        const bool shared = found != programs.end() && found->second == descriptor.target;
                        // A file of the program's own folders is never one the engine or the core opens itself.
                        if (shared || programs_file(descriptor.target))
                            problems.push_back(std::string(kind) + " " + std::to_string(pid) + " holds the program's " +
                                               descriptor.target + " as descriptor " +
                                               std::to_string(descriptor.number));
                    }
                }
            }
            return problems;
        };

        EXPECT_GE(children_named("WebKitNetwork").size(), 2u) << "new views started engine processes";
        EXPECT_GE(children_named("WebKitWebProces").size(), 2u);
        ASSERT_EQ(children_named("mihomo").size(), 1u);
        // The engine hands each process it starts its end of a socket pair, which this process holds, without
        // close-on-exec, until the start is done. What the program leaked stays for as long as the process lives,
        // so the check waits for a moment in which nothing is found, and reports what never went away.
        std::vector<std::string> problems;
        (void)eventually([&] { return (problems = problems_now()).empty(); }, 10s);
        for (const auto& problem : problems) ADD_FAILURE() << problem;
        EXPECT_GE(connections, 4) << "the update, page download, subscription and controller connections (some "
                                     "through the core's proxy port) are open";
    });
    end_application();
    if (controller_call.joinable()) controller_call.join();
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
