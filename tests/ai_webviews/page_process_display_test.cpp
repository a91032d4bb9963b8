// A site view whose page's process ends (killed, crashed) or hangs comes back: by itself, on the refresh, or
// when it is next shown, with a notice in the web UI; a page that keeps ending shows the program's page instead.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "ai_webviews/ai_views_support.h"
#include "ai_webviews/page_recovery.h"
#include "support/display_fixture.h"
#include "views/views_support.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The engine's live web processes that this test program started (directly or below a helper of the engine).
std::set<pid_t> web_processes() {
    struct Entry {
        pid_t parent = 0;
        std::string name;
        char state = '?';
    };
    std::map<pid_t, Entry> entries;
    for (const auto& folder : std::filesystem::directory_iterator("/proc")) {
        const std::string name = folder.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat_file(folder.path() / "stat");
        std::string stat;
        if (!std::getline(stat_file, stat)) continue;
        // "pid (comm) state ppid …", where comm may hold spaces and parentheses.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        Entry entry;
        entry.name = stat.substr(open + 1, close - open - 1);
        entry.state = stat[close + 2];
        entry.parent = std::atoi(stat.c_str() + close + 4);
        entries[std::stoi(name)] = entry;
    }
    std::set<pid_t> found;
    for (const auto& [pid, entry] : entries) {
        if (entry.name.rfind("WebKitWebProces", 0) != 0 || entry.state == 'Z' || entry.state == 'X') continue;
        pid_t above = entry.parent;
        for (int depth = 0; depth < 4 && above > 1; ++depth) {
            if (above == ::getpid()) {
                found.insert(pid);
                break;
            }
            auto parent = entries.find(above);
            above = parent == entries.end() ? 0 : parent->second.parent;
        }
    }
    return found;
}

// The one web process that is not among `before`, once there is exactly one; 0 when none comes in time.
pid_t new_web_process(const std::set<pid_t>& before, std::chrono::seconds limit = 30s) {
    pid_t found = 0;
    eventually(
        [&] {
            std::set<pid_t> fresh;
            for (pid_t pid : web_processes())
                if (!before.contains(pid)) fresh.insert(pid);
            found = fresh.size() == 1 ? *fresh.begin() : 0;
            return found != 0;
        },
        limit);
    return found;
}

bool ended(pid_t pid) { return !web_processes().contains(pid); }

int oom_score_adj(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/oom_score_adj");
    int value = -2000;
    file >> value;
    return value;
}

// Whether process `pid` has a handler of its own for `signal`.
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// Ends a page's process with `signal` as a crash or a kill does. The engine's script runtime catches SIGSEGV for
// faults of its own and, for one that is not, puts the default action back and goes on: the next one ends it.
int end_process(pid_t pid, int signal) {
    if (::kill(pid, signal) != 0) return -1;
    if (signal != SIGSEGV) return 0;
    eventually([&] { return ended(pid) || !catches(pid, signal); }, 30s);
    return ended(pid) ? 0 : ::kill(pid, signal);
}

// Sites on loopback that count the requests for each page; a page is titled with its path.
class CountingSite : public LoopbackServer {
public:
    CountingSite() {
        server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex_);
                ++requests_[request.path];
            }
            response.set_content("<!doctype html><title>" + request.path.substr(1) + "</title>", "text/html");
        });
        start();
    }
    ~CountingSite() { stop(); }
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return requests_[path];
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> requests_;
};

const char* const title = "return document.title";
const char* const shown_kind = "return document.querySelector('.pellora-load-error')?.dataset.kind ?? null";

// The bare page notes every notice the program sends it.
void record_notices(Desktop& desktop) {
    wait_for_main_view(desktop);
    auto listening = desktop.evaluate_in_view("main", R"(
        window.notices = [];
        await window.__PELLORA_IPC__.listen('user-notice', (e) => window.notices.push(e.payload.message));
        return true;)");
    ASSERT_TRUE(listening.ok()) << listening.error();
}

nlohmann::json wait_for_notice(Desktop& desktop, const std::string& text) {
    const std::string quoted = nlohmann::json(text).dump();
    return wait_for_value(desktop, "main",
                          "return notices.includes(" + quoted + ") ? " + quoted + " : notices.join(' | ')", text, 60s);
}

// One site view and the page process it runs on now.
struct Site {
    std::string label;
    std::string path;  // of its page on the counting site
    std::string url;
    std::optional<std::string> proxy;
    bool hidden;
    pid_t process = 0;
};

// Creates the view and notes its page's process, which is the only one that comes with it.
void open_site(Desktop& desktop, Site& site) {
    const std::set<pid_t> before = web_processes();
    nlohmann::json request = view_request(site.label, site.url, 0, 0, 320, 240);
    if (site.proxy) request["request"]["proxyUrl"] = *site.proxy;
    ASSERT_EQ(invoke(desktop, "create_ai_webview", request), succeeded());
    ASSERT_EQ(wait_for_value(desktop, site.label, title, site.path.substr(1), 60s), site.path.substr(1));
    site.process = new_web_process(before);
    ASSERT_NE(site.process, 0) << site.label << ": no web process of its own";
    if (site.hidden) {
        ASSERT_EQ(invoke(desktop, "hide_ai_webview", {{"label", site.label}}), succeeded());
    }
}

class PageProcesses : public DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        use_bare_page();
    }
};

// One way a site view's page process ends: the view shown or hidden, the site direct or through the proxy core,
// the process killed or crashed.
struct EndCase {
    const char* name;
    bool hidden;
    bool proxied;
    int signal;
};

void PrintTo(const EndCase& row, std::ostream* out) { *out << row.name; }

class PageProcessEnds : public PageProcesses, public ::testing::WithParamInterface<EndCase> {};

// The shown view loads again at once, the hidden one when it is shown, each with its notice; the refresh brings
// the view back every time, also while its page's process is gone.
TEST_P(PageProcessEnds, ThePageComesBackShownAtOnceHiddenWhenShown) {
    const EndCase& row = GetParam();
    CountingSite server;
    std::optional<StandinCore> core;
    const std::string path = std::string("/") + row.name;
    Site site{"ai-site", path, server.url(path), std::nullopt, row.hidden};
    if (row.proxied) {
        core.emplace(home.root(), "standin-forward: true", server.port());
        ASSERT_TRUE(core->ready());
        // Named under .test, so nothing is looked up: the core forwards it to the counting site.
        site.url = "http://chat.pellora.test" + path;
        site.proxy = core->proxy_url();
    }
    const std::string hidden_notice = "网页意外停止，切换到它时会重新加载。";
    int code = run(
        [&](Application& app) {
            Desktop& desktop = app.desktop();
            record_notices(desktop);
            open_site(desktop, site);
            if (HasFatalFailure()) return;

            int requests = server.requests(site.path);
            ASSERT_EQ(js(desktop, site.label, "document.title = 'old'; return true;"), true);
            std::set<pid_t> before = web_processes();
            ASSERT_EQ(end_process(site.process, row.signal), 0);
            ASSERT_TRUE(eventually([&] { return ended(site.process); }, 30s));
            if (site.hidden) {
                EXPECT_EQ(wait_for_notice(desktop, hidden_notice), hidden_notice);
                ASSERT_EQ(invoke(desktop, "show_ai_webview", {{"label", site.label}}), succeeded());
            } else {
                EXPECT_EQ(wait_for_notice(desktop, "网页意外停止，已重新加载。"), "网页意外停止，已重新加载。");
            }
            // The page comes back from the site, in a process of its own.
            EXPECT_TRUE(eventually([&] { return server.requests(site.path) > requests; }, 60s));
            EXPECT_EQ(wait_for_value(desktop, site.label, title, site.path.substr(1), 60s), site.path.substr(1));
            site.process = new_web_process(before);
            ASSERT_NE(site.process, 0);
            ASSERT_EQ(js(desktop, "main", "notices.length = 0; return true;"), true);
            if (site.hidden) {
                ASSERT_EQ(invoke(desktop, "hide_ai_webview", {{"label", site.label}}), succeeded());
            }

            // The refresh loads the view again each time.
            requests = server.requests(site.path);
            for (int round = 0; round < 3; ++round) {
                ASSERT_EQ(invoke(desktop, "reload_ai_webview", {{"label", site.label}}), succeeded());
                ASSERT_TRUE(eventually([&] { return server.requests(site.path) > requests; }, 60s)) << round;
                requests = server.requests(site.path);
            }
            if (!site.hidden) return;
            // Also in the moment a hidden view's page process is gone (it would wait for its show to load by
            // itself).
            before = web_processes();
            ASSERT_EQ(end_process(site.process, row.signal), 0);
            ASSERT_TRUE(eventually([&] { return ended(site.process); }, 30s));
            EXPECT_EQ(wait_for_notice(desktop, hidden_notice), hidden_notice);
            ASSERT_EQ(invoke(desktop, "reload_ai_webview", {{"label", site.label}}), succeeded());
            EXPECT_TRUE(eventually([&] { return server.requests(site.path) > requests; }, 60s));
            EXPECT_NE(new_web_process(before), 0);
        },
        std::chrono::seconds(200));
    EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(PageProcesses, PageProcessEnds,
                         ::testing::Values(EndCase{"shown_direct_killed", false, false, SIGKILL},
                                           EndCase{"hidden_direct_killed", true, false, SIGKILL},
                                           EndCase{"shown_proxied_killed", false, true, SIGKILL},
                                           EndCase{"hidden_proxied_killed", true, true, SIGKILL},
                                           EndCase{"shown_direct_crashed", false, false, SIGSEGV},
                                           EndCase{"hidden_direct_crashed", true, false, SIGSEGV},
                                           EndCase{"shown_proxied_crashed", false, true, SIGSEGV},
                                           EndCase{"hidden_proxied_crashed", true, true, SIGSEGV}),
                         [](const ::testing::TestParamInfo<EndCase>& row) { return std::string(row.param.name); });

// Kills the page's process of the shown view `label` (SIGKILL) and answers its next one, once the page is back
// from the site; 0 when it does not come back.
pid_t kill_and_wait_for_reload(Desktop& desktop, CountingSite& server, const std::string& label,
                               const std::string& path, pid_t process) {
    const std::set<pid_t> before = web_processes();
    const int requests = server.requests(path);
    if (::kill(process, SIGKILL) != 0 || !eventually([&] { return ended(process); }, 30s)) return 0;
    if (!eventually([&] { return server.requests(path) > requests; }, 60s)) return 0;
    if (wait_for_value(desktop, label, title, path.substr(1), 60s) != path.substr(1)) return 0;
    return new_web_process(before);
}

// A page whose process keeps ending is loaded again a bounded number of times; then the program's page says so,
// and both its own button and the refresh load the site again.
TEST_F(PageProcesses, APageThatKeepsEndingShowsTheProgramsPageWhoseReloadWorks) {
    CountingSite server;
    int code = run(
        [&](Application& app) {
            Desktop& desktop = app.desktop();
            record_notices(desktop);
            Site site{"ai-fragile", "/fragile", server.url("/fragile"), std::nullopt, false};
            open_site(desktop, site);
            if (HasFatalFailure()) return;
            for (int reload = 0; reload < PAGE_RESTART_LIMITS.in_a_row; ++reload) {
                site.process = kill_and_wait_for_reload(desktop, server, site.label, site.path, site.process);
                ASSERT_NE(site.process, 0) << reload;
            }
            const std::string given_up = "网页接连意外停止，已不再自动重新加载，可在页面中点击“重新加载”再试。";
            // Past the bound, the program's page stands in the site's place, with its notice, until asked.
            auto end_for_good = [&] {
                const std::set<pid_t> before = web_processes();
                const int requests = server.requests(site.path);
                ASSERT_EQ(js(desktop, "main", "notices.length = 0; return true;"), true);
                ASSERT_EQ(end_process(site.process, SIGSEGV), 0);
                EXPECT_EQ(wait_for_notice(desktop, given_up), given_up);
                ASSERT_EQ(wait_for_value(desktop, site.label, shown_kind, "page-kept-ending", 60s), "page-kept-ending");
                EXPECT_EQ(server.requests(site.path), requests);
                EXPECT_EQ(invoke(desktop, "get_ai_webview_url", {{"label", site.label}}), succeeded(site.url));
                site.process = new_web_process(before);
                ASSERT_NE(site.process, 0);
            };

            // The page's own button loads the site again.
            end_for_good();
            if (HasFatalFailure()) return;
            int requests = server.requests(site.path);
            ASSERT_EQ(js(desktop, site.label, "document.getElementById('retry').click(); return true;"), true);
            EXPECT_EQ(wait_for_value(desktop, site.label, title, "fragile", 60s), "fragile");
            EXPECT_EQ(server.requests(site.path), requests + 1);

            // So does the refresh.
            end_for_good();
            if (HasFatalFailure()) return;
            requests = server.requests(site.path);
            ASSERT_EQ(invoke(desktop, "reload_ai_webview", {{"label", site.label}}), succeeded());
            EXPECT_TRUE(eventually([&] { return server.requests(site.path) > requests; }, 60s));
            EXPECT_EQ(wait_for_value(desktop, site.label, title, "fragile", 60s), "fragile");
        },
        std::chrono::seconds(230));
    EXPECT_EQ(code, 0);
}

// Puts the page of view `label` into an endless loop; nothing waits for the script's answer, which never comes.
void hang(Desktop& desktop, const std::string& label) {
    ASSERT_TRUE(desktop.ai_views()->run_script(label, "for (;;) {}", ScriptWorld::Page).ok());
}

// A page stuck in a loop: the refresh ends its process and loads it afresh; a hidden one is ended once it has
// not answered for the limit, and loads again when shown.
TEST_F(PageProcesses, AHungPageIsEndedByTheRefreshAndWhenHiddenPastTheLimit) {
    CountingSite server;
    context.hidden_page_answer_limit = 2s;
    int code = run(
        [&](Application& app) {
            Desktop& desktop = app.desktop();
            record_notices(desktop);
            Site shown{"ai-hung-shown", "/hung-shown", server.url("/hung-shown"), std::nullopt, false};
            Site hidden{"ai-hung-hidden", "/hung-hidden", server.url("/hung-hidden"), std::nullopt, false};
            open_site(desktop, shown);
            open_site(desktop, hidden);
            if (HasFatalFailure()) return;

            int requests = server.requests(shown.path);
            hang(desktop, shown.label);
            ASSERT_EQ(invoke(desktop, "reload_ai_webview", {{"label", shown.label}}), succeeded());
            EXPECT_TRUE(eventually([&] { return ended(shown.process); }, 60s));
            EXPECT_TRUE(eventually([&] { return server.requests(shown.path) > requests; }, 60s));
            EXPECT_EQ(wait_for_value(desktop, shown.label, title, "hung-shown", 60s), "hung-shown");

            requests = server.requests(hidden.path);
            hang(desktop, hidden.label);
            ASSERT_EQ(invoke(desktop, "hide_ai_webview", {{"label", hidden.label}}), succeeded());
            EXPECT_TRUE(eventually([&] { return ended(hidden.process); }, 60s));
            const std::string notice = "网页在后台长时间无响应，已将其停止，切换到它时会重新加载。";
            EXPECT_EQ(wait_for_notice(desktop, notice), notice);
            ASSERT_EQ(invoke(desktop, "show_ai_webview", {{"label", hidden.label}}), succeeded());
            EXPECT_TRUE(eventually([&] { return server.requests(hidden.path) > requests; }, 60s));
            EXPECT_EQ(wait_for_value(desktop, hidden.label, title, "hung-hidden", 60s), "hung-hidden");
        },
        std::chrono::seconds(230));
    EXPECT_EQ(code, 0);
}

// A site's page process is the kernel's first choice from its start: by the time its page asks for its first
// script, its process is ranked as the sites' pages are, while the window's own page keeps the program's value.
TEST_F(PageProcesses, ASitesPageProcessIsRankedForMemoryFromItsStart) {
    std::mutex mutex;
    std::set<pid_t> before;
    std::map<pid_t, int> ranks;  // the new web processes' values when the page asked for its script
    LoopbackServer server;
    server.server().Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><title>page</title><script src=\"/first.js\"></script>", "text/html");
    });
    server.server().Get("/first.js", [&](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(mutex);
        for (pid_t pid : web_processes())
            if (!before.contains(pid)) ranks[pid] = oom_score_adj(pid);
        response.set_content("document.title = 'ranked';", "text/javascript");
    });
    server.start();
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        wait_for_main_view(desktop);
        {
            std::lock_guard lock(mutex);
            before = web_processes();
        }
        ASSERT_EQ(invoke(desktop, "create_ai_webview", view_request("ai-ranked", server.url("/page"), 0, 0, 320, 240)),
                  succeeded());
        ASSERT_EQ(wait_for_value(desktop, "ai-ranked", title, "ranked", 60s), "ranked");
        std::lock_guard lock(mutex);
        ASSERT_FALSE(ranks.empty());
        for (const auto& [pid, rank] : ranks) EXPECT_EQ(rank, SITE_PAGE_OOM_SCORE_ADJ) << pid;
        const auto shell = desktop.shell_page_process();
        ASSERT_TRUE(shell.has_value());
        EXPECT_EQ(oom_score_adj(*shell), oom_score_adj(::getpid()));
    });
    server.stop();
    EXPECT_EQ(code, 0);
}

// A memory cgroup of its own below the test's, with a small limit; none when the test may not make one.
class MemoryGroup {
public:
    explicit MemoryGroup(std::size_t limit) {
        std::ifstream own("/proc/self/cgroup");
        for (std::string line; std::getline(own, line);) {
            // "4:memory:/path" under version 1, "0::/path" under version 2.
            const auto first = line.find(':'), second = line.find(':', first + 1);
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const std::string path = line.substr(second + 1);
            const bool v1 = controllers == "memory";
            if (!v1 && !controllers.empty()) continue;
            const std::filesystem::path base =
                std::filesystem::path(v1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup") / path.substr(1);
            folder_ = base / ("pellora-test-" + std::to_string(::getpid()));
            std::error_code error;
            if (!std::filesystem::create_directory(folder_, error)) {
                folder_.clear();
                continue;
            }
            // Without the memory controller here (version 2 may not hand it down) the group limits nothing.
            const std::filesystem::path limit_file = folder_ / (v1 ? "memory.limit_in_bytes" : "memory.max");
            std::ofstream written(limit_file);
            written << limit << std::flush;
            if (!std::filesystem::exists(limit_file) || !written) {
                written.close();
                ::rmdir(folder_.c_str());
                folder_.clear();
                continue;
            }
            break;
        }
    }
    ~MemoryGroup() {
        if (folder_.empty()) return;
        // Emptied once the processes in it have ended.
        eventually([&] { return ::rmdir(folder_.c_str()) == 0; }, 30s);
    }
    bool made() const { return !folder_.empty(); }
    void add(pid_t pid) const { std::ofstream(folder_ / "cgroup.procs") << pid; }

private:
    std::filesystem::path folder_;
};

// The kernel ends a hidden site's page when another takes the memory: the notice tells of the system's want
// of memory, not of the page, and the page loads again when shown.
TEST_F(PageProcesses, AHiddenPageTheKernelEndsForAnothersMemoryIsNotBlamed) {
    CountingSite server;
    MemoryGroup group(std::size_t{96} << 20);
    if (!group.made()) GTEST_SKIP() << "no right to make a memory cgroup";
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        record_notices(desktop);
        Site site{"ai-innocent", "/innocent", server.url("/innocent"), std::nullopt, true};
        open_site(desktop, site);
        if (HasFatalFailure()) return;
        group.add(site.process);
        const int requests = server.requests(site.path);
        // Another program in the same group takes all the memory there is, a little at a time.
        int moved[2];
        ASSERT_EQ(::pipe(moved), 0);
        const pid_t hog = ::fork();
        ASSERT_GE(hog, 0);
        if (hog == 0) {
            // Only calls that are safe in the child of a process with threads; it takes nothing before it is in
            // the group.
            char word = 0;
            (void)::read(moved[0], &word, 1);
            for (int piece = 0; piece < 512; ++piece) {
                void* taken =
                    ::mmap(nullptr, std::size_t{1} << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (taken != MAP_FAILED) std::memset(taken, 1, std::size_t{1} << 20);
            }
            ::pause();
            ::_exit(0);
        }
        group.add(hog);
        ASSERT_EQ(::write(moved[1], "!", 1), 1);
        ::close(moved[0]);
        ::close(moved[1]);
        EXPECT_TRUE(eventually([&] { return ended(site.process); }, 60s));
        ::kill(hog, SIGKILL);
        ::waitpid(hog, nullptr, 0);
        const std::string notice = "网页因系统内存不足被停止，切换到它时会重新加载。";
        EXPECT_EQ(wait_for_notice(desktop, notice), notice);
        ASSERT_EQ(invoke(desktop, "show_ai_webview", {{"label", site.label}}), succeeded());
        EXPECT_TRUE(eventually([&] { return server.requests(site.path) > requests; }, 60s));
    });
    EXPECT_EQ(code, 0);
}

// A hidden page that answers every check yet keeps cores busy (two spinning workers, a main thread that rests
// now and then) is ended past the bound, with the notice of a hung page, and loads again when shown; a quiet
// hidden page runs on.
TEST_F(PageProcesses, AHiddenPageThatKeepsTheProcessorBusyIsEnded) {
    CountingSite server;
    // A tenth of a core for 3 s: what the spinning page keeps even on a loaded machine, and a quiet page never.
    context.hidden_page_cpu_bound = {0.1, 3s};
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        record_notices(desktop);
        Site busy{"ai-busy", "/busy", server.url("/busy"), std::nullopt, false};
        Site quiet{"ai-quiet", "/quiet", server.url("/quiet"), std::nullopt, true};
        open_site(desktop, busy);
        open_site(desktop, quiet);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(desktop.ai_views()
                        ->run_script(busy.label, R"(
for (let n = 0; n < 2; ++n) new Worker(URL.createObjectURL(new Blob(["for (;;) {}"])));
const spin = () => { const until = performance.now() + 900; while (performance.now() < until) {} setTimeout(spin, 0); };
spin();)",
                                     ScriptWorld::Page)
                        .ok());
        const int requests = server.requests(busy.path);
        ASSERT_EQ(invoke(desktop, "hide_ai_webview", {{"label", busy.label}}), succeeded());
        EXPECT_TRUE(eventually([&] { return ended(busy.process); }, 60s));
        const std::string notice = "网页在后台长时间无响应，已将其停止，切换到它时会重新加载。";
        EXPECT_EQ(wait_for_notice(desktop, notice), notice);
        EXPECT_FALSE(ended(quiet.process));
        ASSERT_EQ(invoke(desktop, "show_ai_webview", {{"label", busy.label}}), succeeded());
        EXPECT_TRUE(eventually([&] { return server.requests(busy.path) > requests; }, 60s));
        EXPECT_EQ(wait_for_value(desktop, busy.label, title, "busy", 60s), "busy");
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
