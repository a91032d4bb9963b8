#pragma once

#include <gtk/gtk.h>
#include <httplib.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "ai_webviews/ai_views_support.h"
#include "platform/gtk/gtk_desktop_parts.h"
#include "platform/main_thread.h"
#include "platform/page_policy.h"
#include "support/test_home.h"

namespace pellora::testing {

// The desktop's default handler for http, https and mailto, replaced for one test by a .desktop entry in the
// test's own XDG folders that writes each address it is given to a file.
class StandInSystemHandler {
public:
    explicit StandInSystemHandler(const TemporaryHome& home) : log_(home.root() / "handed-out.txt") {
        namespace fs = std::filesystem;
        const fs::path script = home.root() / "handler";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_.string() << "'\n";
        ::chmod(script.c_str(), 0755);
        const fs::path applications = home.root() / ".local/share/applications";
        fs::create_directories(applications);
        std::ofstream(applications / "pellora-stand-in.desktop")
            << "[Desktop Entry]\nType=Application\nName=Stand-in\nNoDisplay=true\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n";
        std::ofstream(home.root() / ".config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=pellora-stand-in.desktop\n"
               "x-scheme-handler/https=pellora-stand-in.desktop\nx-scheme-handler/mailto=pellora-stand-in.desktop\n";
    }

    std::vector<std::string> addresses() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Waits until `count` addresses went out (or a few seconds passed) and answers them.
    std::vector<std::string> wait_for(std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (addresses().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return addresses();
    }

private:
    std::filesystem::path log_;
};

// One loopback server that is both a plain site and an HTTP proxy for made-up public hosts: pages are looked up
// by host name (without port) and path.
class FixtureSites : public LoopbackServer {
public:
    using Page = std::function<void(const httplib::Request&, httplib::Response&)>;

    FixtureSites() {
        server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::string host = request.get_header_value("Host");
            host = host.substr(0, host.find(':'));
            std::string path = request.path;
            if (path.starts_with("http://")) {
                auto slash = path.find('/', 7);
                path = slash == std::string::npos ? "/" : path.substr(slash);
            }
            Page page;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(host + path);
                auto found = pages_.find(host + path);
                if (found != pages_.end()) page = found->second;
            }
            if (page) {
                page(request, response);
            } else {
                response.status = 404;
                response.set_content("<!doctype html><title>missing</title>", "text/html");
            }
        });
        start();
    }
    // Stopped before the pages and records the handler reads go.
    ~FixtureSites() { stop(); }

    void add(const std::string& host_and_path, const std::string& html) {
        add(host_and_path,
            [html](const httplib::Request&, httplib::Response& response) { response.set_content(html, "text/html"); });
    }
    void add(const std::string& host_and_path, Page page) {
        std::lock_guard lock(mutex_);
        pages_[host_and_path] = std::move(page);
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::map<std::string, Page> pages_;
    std::vector<std::string> requests_;
};

// Runs `work` with the GTK web view of `label` on the main thread.
template <class Work>
auto with_view_widget(Desktop& desktop, const std::string& label, Work work) {
    using Value = std::invoke_result_t<Work, WebKitWebView*>;
    auto answer = run_on_main([&]() -> Result<Value> { return work(find_ai_view(desktop.ai_views(), label)); });
    if (answer.ok()) return std::move(answer).value();
    ADD_FAILURE() << "the main loop did not run the work on " << label << ": " << answer.error();
    return Value{};
}

// Evaluates `expression` (its value must be JSON-serialisable) in the overlay's own script world of a view.
inline nlohmann::json evaluate_in_overlay_world(Desktop& desktop, const std::string& label,
                                                const std::string& expression) {
    using Answer = MainLoopAnswer<Result<nlohmann::json>>;
    auto answer = std::make_shared<Answer>();
    post_to_main([&desktop, label, expression, answer] {
        if (answer->abandoned()) return;
        WebKitWebView* view = find_ai_view(desktop.ai_views(), label);
        if (view == nullptr) {
            answer->give(nlohmann::json("no view"));
            return;
        }
        std::string script =
            "JSON.stringify((() => { try { return " + expression + "; } catch (e) { return 'error: ' + e; } })())";
        webkit_web_view_evaluate_javascript(
            view, script.c_str(), -1, overlay_script_world, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Answer>> holder(static_cast<std::shared_ptr<Answer>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value == nullptr) {
                    (*holder)->give(nlohmann::json(std::string("failed: ") + (error ? error->message : "")));
                    g_clear_error(&error);
                    return;
                }
                char* text = jsc_value_to_string(value);
                (*holder)->give(nlohmann::json::parse(text ? text : "null", nullptr, false));
                g_free(text);
                g_object_unref(value);
            },
            new std::shared_ptr<Answer>(answer));
    });
    auto evaluated = answer->wait_for(std::chrono::seconds(30), "no answer within 30 s");
    if (evaluated.ok()) return evaluated.value();
    ADD_FAILURE() << "evaluating `" << expression << "` in the overlay world of " << label << ": " << evaluated.error();
    return "failed: " + evaluated.error();
}

inline nlohmann::json wait_for_overlay_value(Desktop& desktop, const std::string& label, const std::string& expression,
                                             const nlohmann::json& expected,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    nlohmann::json last;
    while (std::chrono::steady_clock::now() < deadline) {
        last = evaluate_in_overlay_world(desktop, label, expression);
        if (last == expected) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "waited " << timeout.count() << " ms for `" << expression << "` in the overlay world of " << label
                  << " to answer " << expected.dump() << "; the last answer was " << last.dump();
    return last;
}

// The view's top-left corner on the screen.
inline std::pair<int, int> view_screen_origin(Desktop& desktop, const std::string& label) {
    return with_view_widget(desktop, label, [](WebKitWebView* view) {
        int x = 0, y = 0, left = 0, top = 0;
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
        gtk_widget_translate_coordinates(GTK_WIDGET(view), toplevel, 0, 0, &x, &y);
        gdk_window_get_origin(gtk_widget_get_window(toplevel), &left, &top);
        return std::make_pair(left + x, top + y);
    });
}

// A real click of the first mouse button at a point of the view, as the user makes it.
inline void click_in_view(Desktop& desktop, const std::string& label, double x, double y, int button = 1) {
    auto [left, top] = view_screen_origin(desktop, label);
    // No --sync: it waits for a motion event, and there is none when the pointer already rests on the point.
    const std::string command = "xdotool mousemove " + std::to_string(left + static_cast<int>(x)) + " " +
                                std::to_string(top + static_cast<int>(y)) + " sleep 0.1 click " +
                                std::to_string(button);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace pellora::testing
