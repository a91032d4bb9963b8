// Start-up, site switch and bridge round trip of the web UI shell, each against a baseline measured in the same
// run: the full program's window against a bare WebKitGTK window (one window, one web view, the same custom
// scheme).
//
// Start-up is measured twice. On the screen: the program is launched as its own process and the screen is
// recorded until its title bar reached the look it keeps, against a bare window showing a static page of the same
// title bar. In the page: launch to the web UI's first paint, against a bare window showing the same bundle.
//
//   shell_bench [--rounds N] [--screen-only] [--frames FOLDER]
//                                   runs every measurement (only the one on the screen with --screen-only; N starts
//                                   of each program there, 5 unless told) and prints the results; with --frames,
//                                   every distinct look of each recorded title bar is written to FOLDER as PPM
//   shell_bench shell|bare          prints one launch-to-first-paint time in ms (used by the runner itself)
//   shell_bench title-bar-page FILE writes the static title bar page (used by the runner itself)
//   shell_bench bare-page FILE      shows FILE in a bare window until ended (used by the runner itself)
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_startup.h"
#include "app/generated_context.h"
#include "app/web_assets.h"
#include "screen_recording.h"

extern char** environ;

namespace {

using Clock = std::chrono::system_clock;

double epoch_ms(Clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

// The paint time of the page in epoch milliseconds, null while there is none yet: the engine's
// first-contentful-paint entry where the engine keeps paint entries, else the second animation frame after the
// shell's root appeared. The root can be in the page before its first paint (a start with a kept frame), so the
// entry is waited for rather than taken as missing.
constexpr const char* paint_probe = R"JS(
    if (!document.querySelector('main.app')) return null;
    if (PerformanceObserver.supportedEntryTypes.includes('paint')) {
      const paint = performance.getEntriesByType('paint').find((entry) => entry.name === 'first-contentful-paint');
      return paint ? performance.timeOrigin + paint.startTime : null;
    }
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return performance.timeOrigin + performance.now();)JS";

// Children launched by the runner inherit its private home, so every launch after the first finds a config.
void use_private_home() {
    if (const char* inherited = std::getenv("PELLORA_BENCH_HOME"); inherited != nullptr) return;
    std::filesystem::path home = std::filesystem::temp_directory_path() /
                                 ("pellora-bench-" + std::to_string(::getpid()));
    ::setenv("PELLORA_BENCH_HOME", home.c_str(), 1);
    std::filesystem::create_directories(home);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        std::string folder = (home / name).string();
        std::filesystem::create_directories(folder);
        ::setenv(name, folder.c_str(), 1);
    }
}

double wait_for_paint(pellora::Desktop& desktop) {
    for (int attempt = 0; attempt < 400; ++attempt) {
        auto value = desktop.evaluate_in_view("main", paint_probe);
        if (value.ok() && value.value().is_number()) return value.value().get<double>();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

int run_shell(Clock::time_point launched) {
    use_private_home();
    auto application = pellora::Application::create(pellora::build_generated_context(pellora::compiled_web_assets()), false);
    double painted = -1;
    std::thread driver([&] {
        painted = wait_for_paint(application->desktop());
        application->desktop().exit(0);
    });
    application->run();
    driver.join();
    if (painted < 0) return 1;
    std::printf("%.1f\n", painted - epoch_ms(launched));
    return 0;
}

struct BareWindow {
    Clock::time_point launched;
    WebKitWebView* view = nullptr;
    double painted = -1;
};

// The static title bar page, when the bare window shows one; every other path comes from the asset table.
std::string static_page;
constexpr const char* static_page_path = "/title-bar.html";

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    pellora::ServedAsset asset = static_page.empty() || std::string_view(path) != static_page_path
                                     ? pellora::serve_asset(pellora::compiled_web_assets(), path)
                                     : pellora::ServedAsset{static_page, "text/html"};
    auto* body = new std::string(std::move(asset.bytes));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                     asset.mime_type.c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean poll_bare_paint(gpointer data) {
    auto* bare = static_cast<BareWindow*>(data);
    webkit_web_view_call_async_javascript_function(
        bare->view, paint_probe, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* bare = static_cast<BareWindow*>(data);
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value && jsc_value_is_number(value)) {
                bare->painted = jsc_value_to_double(value);
                gtk_main_quit();
            }
            if (value) g_object_unref(value);
        },
        bare);
    return bare->painted < 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

int run_bare(Clock::time_point launched) {
    gtk_init(nullptr, nullptr);
    BareWindow bare{launched};
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "pellora", serve_scheme, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 430, 800);
    bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
    webkit_web_view_load_uri(bare.view, "pellora://localhost/index.html");
    gtk_widget_show_all(window);
    g_timeout_add(5, poll_bare_paint, &bare);
    // A page that never paints ends the run as failed, like the program's own wait for its paint.
    g_timeout_add_seconds(30, [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_main();
    if (bare.painted < 0) return 1;
    std::printf("%.1f\n", bare.painted - epoch_ms(launched));
    return 0;
}

double run_child(const std::string& self, const std::string& mode) {
    std::string output;
    if (FILE* pipe = ::popen((self + " " + mode + " 2>/dev/null").c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output.empty() ? -1 : std::atof(output.c_str());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Site switch and bridge round trip, timed from the page: two loopback pages as AI views, switched back and forth.
void run_in_page_timings() {
    use_private_home();
    httplib::Server pages;
    pages.Get(R"(/(\w+))", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content("<!doctype html><title>" + std::string(request.matches[1]) + "</title>", "text/html");
    });
    int port = pages.bind_to_any_port("127.0.0.1");
    std::thread server([&] { pages.listen_after_bind(); });
    auto application = pellora::Application::create(pellora::build_generated_context(pellora::compiled_web_assets()), false);
    std::thread driver([&] {
        pellora::Desktop& desktop = application->desktop();
        wait_for_paint(desktop);
        const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
        auto result = desktop.evaluate_in_view("main", R"(
            const ipc = window.__PELLORA_IPC__;
            const base = )" + nlohmann::json(base).dump() + R"(;
            const bounds = { x: 4, y: 54, width: 422, height: 742 };
            for (const name of ['bench-a', 'bench-b'])
              await ipc.invoke('create_ai_webview', { request: { label: name, url: base + name, ...bounds,
                transparent: true, dragDropEnabled: false } });
            await new Promise((resolve) => setTimeout(resolve, 500));
            const p50 = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)];
            const switches = [];
            for (let i = 0; i < 60; i += 1) {
              const [from, to] = i % 2 ? ['bench-b', 'bench-a'] : ['bench-a', 'bench-b'];
              const start = performance.now();
              await ipc.invoke('switch_ai_webview', { previousLabel: from, nextLabel: to, ...bounds });
              switches.push(performance.now() - start);
            }
            const trips = [];
            for (let i = 0; i < 200; i += 1) {
              const start = performance.now();
              await ipc.invoke('is_window_maximized', {});
              trips.push(performance.now() - start);
            }
            return { switchP50: p50(switches), roundTripP50: p50(trips) };)");
        if (result.ok()) {
            std::printf("site switch (switch_ai_webview reply seen from the page): p50 %.2f ms (goal <= 50 ms)\n",
                        result.value()["switchP50"].get<double>());
            std::printf("page-to-native round trip (is_window_maximized): p50 %.2f ms\n",
                        result.value()["roundTripP50"].get<double>());
        } else {
            std::printf("in-page timings failed: %s\n", result.error().c_str());
        }
        desktop.exit(0);
    });
    application->run();
    driver.join();
    pages.stop();
    server.join();
}

// The page as the program shows it once started, cut down to its title bar (and the empty frame under it) with
// every script removed: what a bare engine must show to put the same title bar on screen. Also answers where the
// refresh button lies: its icon turns while the first site loads, which is the site's time, not the shell's.
constexpr const char* title_bar_page_script = R"JS(
    if (document.readyState !== 'complete' || !document.querySelector('main.app header.topbar')) return null;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const page = document.documentElement.cloneNode(true);
    page.querySelectorAll('script, link[rel=modulepreload]').forEach((element) => element.remove());
    const app = page.querySelector('main.app');
    const panel = app.querySelector('section.main-panel');
    for (const child of [...app.children]) if (child !== panel) child.remove();
    for (const child of [...panel.children]) if (!child.matches('header.topbar, section.webview-frame')) child.remove();
    panel.querySelector('section.webview-frame').replaceChildren();
    page.querySelectorAll('.refresh-spin').forEach((element) => element.classList.remove('refresh-spin'));
    page.querySelectorAll('[disabled]').forEach((element) => element.removeAttribute('disabled'));
    const refresh = document.querySelector('main.app header.topbar .window-tools button').getBoundingClientRect();
    return { page: '<!doctype html>' + page.outerHTML,
             refresh: [refresh.x, refresh.y, refresh.width, refresh.height].map(Math.round) };)JS";

int run_title_bar_page(const std::string& file) {
    use_private_home();
    auto application = pellora::Application::create(pellora::build_generated_context(pellora::compiled_web_assets()), false);
    bool written = false;
    std::thread driver([&] {
        for (int attempt = 0; attempt < 2000 && !written; ++attempt) {
            auto page = application->desktop().evaluate_in_view("main", title_bar_page_script);
            if (page.ok() && page.value().is_object()) {
                std::ofstream(file, std::ios::binary) << page.value()["page"].get<std::string>();
                const auto& refresh = page.value()["refresh"];
                std::printf("%d %d %d %d\n", refresh[0].get<int>(), refresh[1].get<int>(), refresh[2].get<int>(),
                            refresh[3].get<int>());
                written = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        application->desktop().exit(0);
    });
    application->run();
    driver.join();
    return written ? 0 : 1;
}

// A window made the way the program makes its own (frameless, transparent, same size) with one web view and the
// same custom scheme, showing the static title bar page until it is told to end.
int run_bare_page(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    static_page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (static_page.empty()) return 1;
    gtk_init(nullptr, nullptr);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "pellora", serve_scheme, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 430, 800);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, (std::string("pellora://localhost") + static_page_path).c_str());
    gtk_widget_show_all(window);
    g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_main();
    return 0;
}

pid_t launch(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Asks the process to end as a user's termination would, and kills it if it has not within ten seconds.
void end_process(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

struct ScreenRun {
    bench::StartRecording recording;
    double memory_mib = 0;
};

ScreenRun record_launch(const std::vector<std::string>& arguments, const bench::RecordingOptions& options) {
    const auto launched = bench::Clock::now();
    const pid_t pid = launch(arguments);
    if (pid < 0) return {};
    ScreenRun run{bench::record_start(pid, launched, options), 0};
    run.memory_mib = static_cast<double>(bench::process_tree_pss_kib(pid)) / 1024.0;
    end_process(pid);
    return run;
}

struct ScreenSeries {
    std::vector<double> mapped, painted, final_look, memory;
    int unsettled = 0;
    bench::Band last_band;
    void add(const ScreenRun& run) {
        const auto& recording = run.recording;
        last_band = recording.final_band;
        if (!recording.settled || !recording.final_look) {
            ++unsettled;
            return;
        }
        mapped.push_back(recording.window_mapped.value_or(-1));
        painted.push_back(recording.first_painted.value_or(-1));
        final_look.push_back(*recording.final_look);
        memory.push_back(run.memory_mib);
    }
};

void print_series(const char* name, const ScreenSeries& series) {
    std::printf("  %-44s window mapped %6.0f ms, first painted %6.0f ms, title bar final %6.0f ms, memory %5.0f MiB",
                name, median(series.mapped), median(series.painted), median(series.final_look),
                median(series.memory));
    if (series.unsettled > 0) std::printf(" (%d runs never settled)", series.unsettled);
    std::printf("\n");
}

void run_screen_timings(const std::string& self, const std::string& frames_folder, int rounds) {
    const std::filesystem::path home = std::getenv("PELLORA_BENCH_HOME");
    const std::string page = (home / "title-bar.html").string();
    bench::RecordingOptions options;
    // The title bar is the first 50 px of the window; below it the site view begins.
    options.band_height = 50;
    // The program's first start writes its settings; the static page is cut from the started program.
    record_launch({PELLORA_BINARY}, options);
    std::string refresh_button;
    if (FILE* pipe = ::popen((self + " title-bar-page " + page + " 2>/dev/null").c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe)) refresh_button += buffer;
        ::pclose(pipe);
    }
    bench::Rect mask;
    if (std::sscanf(refresh_button.c_str(), "%d %d %d %d", &mask.x, &mask.y, &mask.width, &mask.height) != 4) {
        std::printf("launch to title bar on screen: the static title bar page could not be made\n");
        return;
    }
    options.mask = mask;
    record_launch({self, "bare-page", page}, options);
    ScreenSeries program, bare;
    // Each round's two starts ran back to back, so their ratio shows how far a single start strays.
    std::vector<double> round_ratios;
    for (int round = 0; round < rounds; ++round) {
        if (!frames_folder.empty()) options.frames_folder = frames_folder + "/bare-" + std::to_string(round);
        const ScreenRun floor_run = record_launch({self, "bare-page", page}, options);
        bare.add(floor_run);
        if (!frames_folder.empty()) options.frames_folder = frames_folder + "/pellora-" + std::to_string(round);
        const ScreenRun program_run = record_launch({PELLORA_BINARY}, options);
        program.add(program_run);
        const auto& floor_look = floor_run.recording.final_look;
        const auto& program_look = program_run.recording.final_look;
        if (floor_run.recording.settled && program_run.recording.settled && floor_look && program_look &&
            *floor_look > 0)
            round_ratios.push_back(*program_look / *floor_look);
    }
    std::printf("launch to title bar on screen (frames recorded every %lld ms, median of %d starts):\n",
                static_cast<long long>(options.interval.count()), rounds);
    print_series("Pellora", program);
    print_series("bare WebKitGTK window, static title bar page", bare);
    std::printf("  the final title bars of the last two starts look %s\n",
                bench::looks_alike(program.last_band, bare.last_band) ? "alike"
                                                                     : "DIFFERENT (the floor shows another title bar)");
    const double floor = median(bare.final_look), figure = median(program.final_look);
    std::printf("  ratio %.2fx over a floor of %.0f ms (goal <= 1.1x)\n", floor > 0 ? figure / floor : 0.0, floor);
    if (!round_ratios.empty()) {
        const auto [lowest, highest] = std::minmax_element(round_ratios.begin(), round_ratios.end());
        std::printf("  single rounds (each start against the floor's start just before it): %.2fx to %.2fx\n",
                    *lowest, *highest);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto launched = Clock::now();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "shell") return run_shell(launched);
    if (mode == "bare") return run_bare(launched);
    if (mode == "title-bar-page" && argc > 2) return run_title_bar_page(argv[2]);
    if (mode == "bare-page" && argc > 2) return run_bare_page(argv[2]);

    std::string frames_folder;
    int rounds = 5;
    bool screen_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--frames" && i + 1 < argc) frames_folder = std::filesystem::absolute(argv[++i]).string();
        else if (option == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (option == "--screen-only") screen_only = true;
    }
    use_private_home();
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    run_screen_timings(self, frames_folder, rounds);
    if (screen_only) return 0;
    std::vector<double> shell, bare;
    int failed = 0;
    auto take = [&](const char* mode, std::vector<double>& times) {
        const double time = run_child(self, mode);
        if (time >= 0) times.push_back(time);
        else ++failed;
    };
    for (int round = 0; round < 7; ++round) {
        take("bare", bare);
        take("shell", shell);
    }
    if (failed > 0) std::printf("launch to first paint: %d of 14 starts never painted\n", failed);
    const double shell_ms = median(shell), bare_ms = median(bare);
    std::printf("launch to first paint: shell %.1f ms, bare WebKitGTK window %.1f ms, ratio %.2fx (goal <= 1.15x)\n",
                shell_ms, bare_ms, bare_ms > 0 ? shell_ms / bare_ms : 0.0);
    run_in_page_timings();
    return 0;
}
