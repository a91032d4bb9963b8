// Start-up, site switch and bridge round trip of the web UI shell, each against a baseline measured in the same
// run: the full program's window against a bare WebKitGTK window (one window, one web view, the same custom
// scheme).
//
// Start-up is measured twice. On the screen, as a screen recording shows it: the program is launched as its own
// process, as a user starts it, and the left end of its title bar is recorded at 30 frames a second until it has
// kept its final look, against a bare window showing a static bar with five buttons, started as the engine paints
// by default and painting on the CPU (the faster counts). Each is started in a home of its own with empty caches
// and a session bus of its own (first starts), and in the run's home and session after one start there (later
// starts); those buses start the system's services when asked, as a user's session does. In the page: launch to
// the web UI's first paint, against a bare window showing the same bundle, in the run's home and in new ones. Then
// the site switch, and a command's round trip from the page against the engine's bare echo. At the end every
// figure is printed as a ratio to its floor.
//
//   shell_bench [--rounds N] [--screen-only] [--frames FOLDER]
//                                   runs every measurement (only the one on the screen with --screen-only; N starts
//                                   of each program there, 5 unless told) and prints the results; with --frames,
//                                   every distinct look of each recorded title bar is written to FOLDER as PPM
//   shell_bench switch              only the site switch and the bridge round trips
//   shell_bench shell|bare          prints one launch-to-first-paint time in ms (used by the runner itself)
//   shell_bench bare-page FILE      shows FILE in a bare window until ended (used by the runner itself)
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_startup.h"
#include "app/generated_context.h"
#include "app/web_assets.h"
#include "platform/gtk/engine_painting.h"
#include "platform/main_thread.h"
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
    std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("pellora-bench-" + std::to_string(::getpid()));
    ::setenv("PELLORA_BENCH_HOME", home.c_str(), 1);
    std::filesystem::create_directories(home);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        std::string folder = (home / name).string();
        std::filesystem::create_directories(folder);
        ::setenv(name, folder.c_str(), 1);
    }
    ::setenv("MESA_SHADER_CACHE_DIR", (home / "XDG_CACHE_HOME" / "mesa_shader_cache").c_str(), 1);
}

// A home of its own for one start, as a user's first start finds it: nothing of the program, no engine or font
// caches. The variables to start a process in it.
std::vector<std::string> new_home_variables() {
    static int made = 0;
    const std::filesystem::path home =
        std::filesystem::path(std::getenv("PELLORA_BENCH_HOME")) / ("new-home-" + std::to_string(++made));
    std::vector<std::string> variables{"PELLORA_BENCH_HOME=" + home.string()};
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const std::filesystem::path folder = home / name;
        std::filesystem::create_directories(folder);
        variables.push_back(std::string(name) + "=" + folder.string());
    }
    // A shader cache kept outside the home (the display wrapper of the tests keeps one) would spare a first start
    // the engine's shader compiling, which a user's first start pays.
    variables.push_back("MESA_SHADER_CACHE_DIR=" + (home / "XDG_CACHE_HOME" / "mesa_shader_cache").string());
    return variables;
}

// A session bus of a user's kind: the system's services start when first asked for and keep running. The display
// wrapper's own bus offers none, so a start there never waits for one to start (the accessibility bus, the
// desktop portal) as a start in a user's session can. Ends with the object.
class SessionBus {
public:
    SessionBus() {
        FILE* pipe = ::popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
        if (pipe == nullptr) return;
        char line[512];
        if (std::fgets(line, sizeof line, pipe) != nullptr) address_.assign(line, std::strcspn(line, "\n"));
        if (std::fgets(line, sizeof line, pipe) != nullptr) pid_ = static_cast<pid_t>(std::atoi(line));
        ::pclose(pipe);
        if (pid_ <= 0) address_.clear();
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    ~SessionBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }

    // What puts a started process on this bus; nothing when the bus could not be started, so the process keeps
    // the one it inherits.
    std::vector<std::string> variables() const {
        if (address_.empty()) return {};
        return {"DBUS_SESSION_BUS_ADDRESS=" + address_};
    }

private:
    std::string address_;
    pid_t pid_ = 0;
};

// Gives up after 30 s, as the bare window does: a start in a new home on a busy machine takes well over the
// two seconds this once allowed.
double wait_for_paint(pellora::Desktop& desktop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        auto value = desktop.evaluate_in_view("main", paint_probe);
        if (value.ok() && value.value().is_number()) return value.value().get<double>();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

int run_shell(Clock::time_point launched) {
    use_private_home();
    auto application =
        pellora::Application::create(pellora::build_generated_context(pellora::compiled_web_assets()), false);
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
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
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
        [](GObject* source, GAsyncResult* result, gpointer probed_data) {
            auto* probed = static_cast<BareWindow*>(probed_data);
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value && jsc_value_is_number(value)) {
                probed->painted = jsc_value_to_double(value);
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
    g_timeout_add_seconds(
        30,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    if (bare.painted < 0) return 1;
    std::printf("%.1f\n", bare.painted - epoch_ms(launched));
    return 0;
}

double run_child(const std::string& self, const std::string& mode, const std::vector<std::string>& variables = {}) {
    std::string output, command = "env";
    for (const std::string& variable : variables) command += " '" + variable + "'";
    if (FILE* pipe = ::popen((command + " " + self + " " + mode + " 2>/dev/null").c_str(), "r")) {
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

// The engine's bare echo beside the program's own bridge: a second message handler on the program's page that
// answers every message at once, in the signal itself, with the text the program answers `is_window_maximized`
// with. Registered on the main thread by the runner (the program has no such handler).
void add_echo_handler() {
    pellora::run_on_main([] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next) {
            std::vector<GtkWidget*> pending{GTK_WIDGET(item->data)};
            while (!pending.empty()) {
                GtkWidget* widget = pending.back();
                pending.pop_back();
                if (WEBKIT_IS_WEB_VIEW(widget)) {
                    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(widget));
                    if (uri == nullptr || !g_str_has_prefix(uri, "pellora://")) continue;
                    WebKitUserContentManager* content =
                        webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(widget));
                    webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchEcho",
                                                                                           nullptr);
                    g_signal_connect(content, "script-message-with-reply-received::benchEcho",
                                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                                    WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                                         JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value),
                                                                                 R"({"ok":true,"value":false})");
                                         webkit_script_message_reply_return_value(reply, answer);
                                         g_object_unref(answer);
                                         return TRUE;
                                     }),
                                     nullptr);
                } else if (GTK_IS_CONTAINER(widget)) {
                    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
                    for (GList* child = children; child != nullptr; child = child->next)
                        pending.push_back(GTK_WIDGET(child->data));
                    g_list_free(children);
                }
            }
        }
        g_list_free(windows);
    });
}

// `is_window_maximized` from the page and the engine's bare echo, each sent 500 times in a row, each call awaited
// before the next as the page's own calls go; taken in turns of five in a random order, so neither a change of
// the machine's load nor the window's frames fall on one more than the other. The page's clock counts whole
// milliseconds; over 100 turns its error evens out.
constexpr const char* round_trip_script = R"JS(
    const ipc = window.__PELLORA_IPC__;
    const command = () => ipc.invoke('is_window_maximized', {});
    const echo = () => window.webkit.messageHandlers.benchEcho
      .postMessage(JSON.stringify({ kind: 'invoke', cmd: 'is_window_maximized', args: {} })).then(JSON.parse);
    const time = async (send, calls) => {
      const start = performance.now();
      for (let i = 0; i < calls; i += 1) await send();
      return performance.now() - start;
    };
    await time(command, 20);
    await time(echo, 20);
    let commandTotal = 0, echoTotal = 0;
    for (let turn = 0; turn < 100; turn += 1) {
      if (Math.random() < 0.5) {
        commandTotal += await time(command, 5);
        echoTotal += await time(echo, 5);
      } else {
        echoTotal += await time(echo, 5);
        commandTotal += await time(command, 5);
      }
    }
    return { command: commandTotal / 500, echo: echoTotal / 500 };)JS";

// One figure of the summary: the program's time and the floors it is set against (0 when it has none).
struct Figure {
    std::string name;
    double value = 0, floor = 0;
    std::string floor_name, unit = "ms", goal;
};
std::vector<Figure> summary;

// Site switch and bridge round trip, timed from the page: two loopback pages as AI views, switched back and forth.
void run_in_page_timings() {
    use_private_home();
    double command_trip = -1, echo = -1;
    httplib::Server pages;
    pages.Get(R"(/(\w+))", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content("<!doctype html><title>" + std::string(request.matches[1]) + "</title>", "text/html");
    });
    int port = pages.bind_to_any_port("127.0.0.1");
    std::thread server([&] { pages.listen_after_bind(); });
    auto application =
        pellora::Application::create(pellora::build_generated_context(pellora::compiled_web_assets()), false);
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
            // Both pages load before the switches are timed, as a user switches between sites already open.
            const loaded = (name) => ipc.invoke('get_ai_webview_url', { label: name }).then((url) => url === base + name);
            for (let i = 0; i < 100 && !((await loaded('bench-a')) && (await loaded('bench-b'))); i += 1)
              await new Promise((resolve) => setTimeout(resolve, 50));
            await new Promise((resolve) => setTimeout(resolve, 1000));
            const rank = (list, share) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) * share)];
            const p50 = (list) => rank(list, 0.5);
            const switches = [];
            for (let i = 0; i < 200; i += 1) {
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
            return { switchP50: p50(switches), switchP95: rank(switches, 0.95), roundTripP50: p50(trips) };)");
        add_echo_handler();
        auto round_trip = desktop.evaluate_in_view("main", round_trip_script);
        if (result.ok()) {
            std::printf("site switch (switch_ai_webview reply seen from the page): p50 %.2f ms, p95 %.2f ms\n",
                        result.value()["switchP50"].get<double>(), result.value()["switchP95"].get<double>());
            std::printf("page-to-native round trip (is_window_maximized): p50 %.2f ms\n",
                        result.value()["roundTripP50"].get<double>());
            // The floor of a reply is the bridge's own round trip.
            const double trip = result.value()["roundTripP50"].get<double>();
            summary.push_back({"switch_ai_webview reply p50, two loaded views",
                               result.value()["switchP50"].get<double>(), trip, "is_window_maximized round trip p50",
                               "ms", "<= 5 ms"});
            summary.push_back({"switch_ai_webview reply p95, two loaded views",
                               result.value()["switchP95"].get<double>(), trip, "is_window_maximized round trip p50",
                               "ms", ""});
        } else {
            std::printf("in-page timings failed: %s\n", result.error().c_str());
        }
        if (round_trip.ok() && round_trip.value().is_object()) {
            command_trip = round_trip.value()["command"].get<double>();
            echo = round_trip.value()["echo"].get<double>();
        }
        desktop.exit(0);
    });
    application->run();
    driver.join();
    pages.stop();
    server.join();
    std::printf(
        "round trip from the page, mean of 500 calls in a row: is_window_maximized %.3f ms, the engine's "
        "bare echo %.3f ms, ratio %.2fx\n",
        command_trip, echo, echo > 0 ? command_trip / echo : 0.0);
    summary.push_back(
        {"is_window_maximized round trip, mean of 500", command_trip, echo, "the engine's bare echo", "ms", "<= 1.3x"});
}

// The floor of a start: a bare window (frameless, transparent and sized as the program's) with one web view
// showing a static page through the same custom scheme, until it is told to end.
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
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, (std::string("pellora://localhost") + static_page_path).c_str());
    gtk_widget_show_all(window);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    return 0;
}

// Starts `arguments` with the runner's environment, `variables` (NAME=value) taking the place of its own; a bare
// NAME leaves that variable out.
pid_t launch(const std::vector<std::string>& arguments, const std::vector<std::string>& variables) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> kept;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const std::string& variable) {
            return text.substr(0, text.find('=')) == variable.substr(0, variable.find('='));
        });
        if (!replaced) kept.emplace_back(text);
    }
    for (const std::string& variable : variables)
        if (variable.find('=') != std::string::npos) kept.push_back(variable);
    std::vector<char*> envp;
    envp.reserve(kept.size() + 1);
    for (const std::string& entry : kept) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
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

ScreenRun record_launch(const std::vector<std::string>& arguments, const bench::RecordingOptions& options,
                        const std::vector<std::string>& variables = {}) {
    const auto launched = bench::Clock::now();
    const pid_t pid = launch(arguments, variables);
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
    std::printf("  %-40s window mapped %6.0f ms, first painted %6.0f ms, title bar final %6.0f ms, memory %5.0f MiB",
                name, median(series.mapped), median(series.painted), median(series.final_look), median(series.memory));
    if (series.unsettled > 0) std::printf(" (%d runs never settled)", series.unsettled);
    std::printf("\n");
}

// The floor's page: a static bar of 40 px with five buttons, nothing else.
constexpr const char* floor_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #fff; }
header { height: 40px; display: flex; align-items: center; gap: 6px; padding: 0 8px; background: #eef0f4;
         border-bottom: 1px solid #d8dbe2; box-sizing: border-box; }
button { width: 28px; height: 28px; border: 1px solid #c8ccd4; border-radius: 6px; background: #fff; }
</style></head><body><header><button>1</button><button>2</button><button>3</button><button>4</button>
<button>5</button></header></body></html>
)HTML";

void print_summary() {
    std::printf("\nsummary (each figure as a ratio to its floor in this run):\n");
    std::printf("  %-46s %10s  %-34s %16s  %s\n", "figure", "Pellora", "floor", "ratio", "goal");
    for (const Figure& figure : summary) {
        char against[64] = "-";
        if (figure.floor > 0)
            std::snprintf(against, sizeof against, "%.*f %s, %.2fx", figure.floor < 20 ? 2 : 0, figure.floor,
                          figure.unit.c_str(), figure.value / figure.floor);
        std::printf("  %-46s %7.*f %s  %-34s %16s  %s\n", figure.name.c_str(), figure.value < 20 ? 2 : 0, figure.value,
                    figure.unit.c_str(), figure.floor_name.c_str(), against, figure.goal.c_str());
    }
}

// Start-up as a user sees it: the first frame from which the left end of the title bar (250 x 40 px) keeps its final
// look, recorded at 30 frames a second. A first start has a home of its own with empty caches; later starts share
// the run's home after one start that is not counted. The floor is a bare window showing the static floor page,
// started as the engine paints by default and painting on the CPU; the faster of the two counts.
void run_screen_timings(const std::string& self, const std::string& frames_folder, int rounds) {
    const std::filesystem::path home = std::getenv("PELLORA_BENCH_HOME");
    const std::string page = (home / "floor.html").string();
    std::ofstream(page, std::ios::binary) << floor_page;
    bench::RecordingOptions options;
    const std::vector<std::string> default_painting{pellora::cpu_painting_variable};
    const std::vector<std::string> cpu_painting{std::string(pellora::cpu_painting_variable) + "=1"};
    auto with = [](std::vector<std::string> variables, const std::vector<std::string>& more) {
        variables.insert(variables.end(), more.begin(), more.end());
        return variables;
    };
    auto recorded = [&](const std::string& name, int round, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& variables) {
        options.frames_folder = frames_folder.empty() ? "" : frames_folder + "/" + name + "-" + std::to_string(round);
        return record_launch(arguments, options, variables);
    };
    // The later starts share one session, whose services the starts before them woke; each first start comes in a
    // session of its own as well, where nothing was asked for yet, as a start just after the user logged in.
    const SessionBus later_session;
    const std::vector<std::string> later = later_session.variables();
    auto in_new_session = [&](const std::string& name, int round, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& variables) {
        const SessionBus session;
        return recorded(name, round, arguments, with(variables, session.variables()));
    };
    // The later starts' home has seen one start of each before: settings, the kept frame and the engine's caches.
    record_launch({PELLORA_BINARY}, options, later);
    record_launch({self, "bare-page", page}, options, with(later, default_painting));
    record_launch({self, "bare-page", page}, options, with(later, cpu_painting));
    ScreenSeries program, floor, cpu_floor, first_program, first_floor, first_cpu_floor;
    // Each kind of start in turn, so a change of the machine's load falls on all of them alike.
    for (int round = 0; round < rounds; ++round) {
        first_floor.add(in_new_session("floor-new-home", round, {self, "bare-page", page},
                                       with(new_home_variables(), default_painting)));
        first_cpu_floor.add(in_new_session("floor-cpu-new-home", round, {self, "bare-page", page},
                                           with(new_home_variables(), cpu_painting)));
        first_program.add(in_new_session("pellora-new-home", round, {PELLORA_BINARY}, new_home_variables()));
        floor.add(recorded("floor", round, {self, "bare-page", page}, with(later, default_painting)));
        cpu_floor.add(recorded("floor-cpu", round, {self, "bare-page", page}, with(later, cpu_painting)));
        program.add(recorded("pellora", round, {PELLORA_BINARY}, later));
    }
    std::printf("launch to title bar on screen (its left 250 x 40 px, 30 frames a second, median of %d starts):\n",
                rounds);
    print_series("Pellora, later start", program);
    print_series("Pellora, first start in a new home", first_program);
    print_series("floor, later start", floor);
    print_series("floor painted on the CPU, later start", cpu_floor);
    print_series("floor, new home", first_floor);
    print_series("floor painted on the CPU, new home", first_cpu_floor);
    std::printf("  a first start's final title bar and a later start's look %s\n",
                bench::looks_alike(first_program.last_band, program.last_band) ? "alike" : "DIFFERENT");
    auto faster = [](const ScreenSeries& engine_default, const ScreenSeries& cpu) {
        const double by_default = median(engine_default.final_look), on_cpu = median(cpu.final_look);
        return by_default > 0 && (on_cpu <= 0 || by_default <= on_cpu)
                   ? std::pair{by_default, std::string("bare window, default painting")}
                   : std::pair{on_cpu, std::string("bare window, painting on the CPU")};
    };
    const auto [later_floor, later_name] = faster(floor, cpu_floor);
    const auto [first_floor_ms, first_name] = faster(first_floor, first_cpu_floor);
    summary.push_back(
        {"title bar on screen, later start", median(program.final_look), later_floor, later_name, "ms", "<= 1.1x"});
    summary.push_back({"title bar on screen, first start (new home)", median(first_program.final_look), first_floor_ms,
                       first_name + ", new home", "ms", "<= 1.5x"});
    // The floor's first start pays the engine's first caches too; against its later start, a first start shows
    // all it costs a new user.
    summary.push_back({"  the same against the floor's later start", median(first_program.final_look), later_floor,
                       later_name, "ms", ""});
}

}  // namespace

int main(int argc, char** argv) {
    const auto launched = Clock::now();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "shell") return run_shell(launched);
    if (mode == "bare") return run_bare(launched);
    if (mode == "bare-page" && argc > 2) return run_bare_page(argv[2]);
    if (mode == "switch") {
        run_in_page_timings();
        print_summary();
        return 0;
    }

    std::string frames_folder;
    int rounds = 5;
    bool screen_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--frames" && i + 1 < argc)
            frames_folder = std::filesystem::absolute(argv[++i]).string();
        else if (option == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (option == "--screen-only")
            screen_only = true;
    }
    use_private_home();
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    run_screen_timings(self, frames_folder, rounds);
    if (screen_only) {
        print_summary();
        return 0;
    }
    // The first paint of the web UI against a bare window showing the same bundle, each start in this run's
    // home (later starts) and each in a home of its own (first starts).
    for (const bool new_home : {false, true}) {
        std::vector<double> shell, bare;
        int failed = 0;
        auto take = [&](const char* child_mode, std::vector<double>& times) {
            const double time =
                run_child(self, child_mode, new_home ? new_home_variables() : std::vector<std::string>{});
            if (time >= 0)
                times.push_back(time);
            else
                ++failed;
        };
        for (int round = 0; round < 7; ++round) {
            take("bare", bare);
            take("shell", shell);
        }
        const char* where = new_home ? "first starts, each in a new home" : "later starts";
        if (failed > 0) std::printf("launch to first paint, %s: %d of 14 starts never painted\n", where, failed);
        const double shell_ms = median(shell), bare_ms = median(bare);
        std::printf("launch to first paint, %s: shell %.1f ms, bare WebKitGTK window %.1f ms, ratio %.2fx\n", where,
                    shell_ms, bare_ms, bare_ms > 0 ? shell_ms / bare_ms : 0.0);
        summary.push_back({new_home ? "first contentful paint, new home" : "first contentful paint, later start",
                           shell_ms, bare_ms, "bare window showing the bundle", "ms",
                           new_home ? "<= 1.05x" : "<= 1.15x"});
    }
    run_in_page_timings();
    print_summary();
    return 0;
}
