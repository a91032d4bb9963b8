// Start-up, site switch and bridge round trip of the web UI shell, each against a baseline measured in the same
// run: the full program's window against a bare WebKitGTK window (one window, one web view, the same custom
// scheme) showing the same compiled-in bundle.
//
//   shell_bench            runs every measurement and prints the results
//   shell_bench shell|bare prints one launch-to-first-paint time in ms (used by the runner itself)
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_startup.h"
#include "app/generated_context.h"
#include "app/web_assets.h"

namespace {

using Clock = std::chrono::system_clock;

double epoch_ms(Clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

// The paint time of the page in epoch milliseconds: the engine's first-contentful-paint entry when it has one,
// else the second animation frame after the shell's root appeared.
constexpr const char* paint_probe = R"JS(
    if (!document.querySelector('main.app')) return null;
    const paint = performance.getEntriesByType('paint').find((entry) => entry.name === 'first-contentful-paint');
    if (paint) return performance.timeOrigin + paint.startTime;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return performance.timeOrigin + performance.now();)JS";

void use_private_home() {
    std::filesystem::path home = std::filesystem::temp_directory_path() /
                                 ("pellora-bench-" + std::to_string(::getpid()));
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
    std::printf("%.1f\n", painted - epoch_ms(launched));
    return painted < 0 ? 1 : 0;
}

struct BareWindow {
    Clock::time_point launched;
    WebKitWebView* view = nullptr;
    double painted = -1;
};

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
    pellora::ServedAsset asset = pellora::serve_asset(pellora::compiled_web_assets(), webkit_uri_scheme_request_get_path(request));
    auto* bytes = new std::string(std::move(asset.bytes));
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()),
                                                                 [](gpointer) {});
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()), asset.mime_type.c_str());
    g_object_unref(stream);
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
    gtk_main();
    std::printf("%.1f\n", bare.painted - epoch_ms(launched));
    return bare.painted < 0 ? 1 : 0;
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

}  // namespace

int main(int argc, char** argv) {
    const auto launched = Clock::now();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "shell") return run_shell(launched);
    if (mode == "bare") return run_bare(launched);

    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::vector<double> shell, bare;
    for (int round = 0; round < 7; ++round) {
        bare.push_back(run_child(self, "bare"));
        shell.push_back(run_child(self, "shell"));
    }
    const double shell_ms = median(shell), bare_ms = median(bare);
    std::printf("launch to first paint: shell %.1f ms, bare WebKitGTK window %.1f ms, ratio %.2fx (goal <= 1.15x)\n",
                shell_ms, bare_ms, bare_ms > 0 ? shell_ms / bare_ms : 0.0);
    run_in_page_timings();
    return 0;
}
