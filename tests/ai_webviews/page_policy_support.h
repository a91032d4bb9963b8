#pragma once

#include <gtk/gtk.h>
#include <httplib.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "ai_webviews/ai_views_support.h"
#include "platform/gtk/gtk_desktop_parts.h"
#include "platform/gtk/gtk_page_windows.h"
#include "platform/main_thread.h"
#include "platform/page_policy.h"
#include "support/display_fixture.h"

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
        (void)eventually([&] { return addresses().size() >= count; }, timeout);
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
    // `path` on the server as another site: the same port, as "localhost".
    std::string other_url(const std::string& path = "") const {
        return "http://localhost:" + std::to_string(port()) + path;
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

// The download list as the page sees it; empty while it cannot be read.
inline nlohmann::json download_items(Desktop& desktop) {
    auto answer = invoke(desktop, "get_download_items");
    return answer["ok"] == true ? answer["value"] : nlohmann::json::array();
}

// The names of the saved files, sorted, once there are at least `at_least` of them (or what there is at the wait's
// end).
inline std::vector<std::string> saved_file_names(Desktop& desktop, std::size_t at_least) {
    std::vector<std::string> names;
    (void)eventually([&] {
        names.clear();
        for (const auto& item : download_items(desktop)) names.push_back(item["fileName"].get<std::string>());
        return names.size() >= at_least;
    });
    std::sort(names.begin(), names.end());
    return names;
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
    nlohmann::json last;
    if (eventually([&] { return (last = evaluate_in_overlay_world(desktop, label, expression)) == expected; }, timeout))
        return last;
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

// The centre of the first element of a view's page that `selector` matches, as [x, y] in the view.
inline nlohmann::json element_centre(Desktop& desktop, const std::string& label, const std::string& selector) {
    return desktop
        .evaluate_in_view(label, "const r = document.querySelector(" + nlohmann::json(selector).dump() +
                                     ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];")
        .value();
}

// A real click in the middle of the element of a view's page that `selector` matches.
inline void click_element(Desktop& desktop, const std::string& label, const std::string& selector) {
    auto centre = element_centre(desktop, label, selector);
    ASSERT_TRUE(centre.is_array()) << selector;
    click_in_view(desktop, label, centre[0].get<double>(), centre[1].get<double>());
}

// Print dialogs of the program that show, as GTK holds them; -1 when the main loop did not answer.
inline int open_print_dialogs() {
    auto counted = run_on_main([]() -> Result<int> {
        int count = 0;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next) {
            auto* window = static_cast<GtkWidget*>(item->data);
            if (g_str_equal(G_OBJECT_TYPE_NAME(window), "GtkPrintUnixDialog") && gtk_widget_get_visible(window))
                ++count;
        }
        g_list_free(windows);
        return count;
    });
    return counted.ok() ? counted.value() : -1;
}

// Answers every print dialog of the program with "cancel".
inline void cancel_print_dialogs() {
    run_on_main([] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next)
            if (g_str_equal(G_OBJECT_TYPE_NAME(item->data), "GtkPrintUnixDialog"))
                gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
        g_list_free(windows);
    });
}

// A test that lets a press end gives presses half a second, so it waits out no whole second, while a press used
// at once still has time to arrive on a busy machine. The others keep the program's own lifetime, so a press
// refused there is refused by the rule under test, not by its age.
inline constexpr std::chrono::milliseconds short_press_lifetime{500};

// What a page includes to wait for the test's word (`whenGo(then)`): it acts once `window.go` is set.
inline constexpr const char* wait_for_go = R"html(
<script>
const whenGo = (then) => { const timer = setInterval(() => { if (window.go) { clearInterval(timer); then(); } }, 20); };
</script>)html";

// A bare program with one AI view on a page of `pages`, while a stand-in takes whatever the program hands to the
// desktop.
class PagePolicyFixture : public DisplayFixture {
protected:
    void use_short_presses() { context.press_lifetime = short_press_lifetime; }

    // Waits until the presses that the page in `label` has seen have ended in the program.
    static void wait_for_the_presses_to_end(Desktop& desktop, const std::string& label) {
        const bool ended = eventually([&] {
            return with_view_widget(desktop, label, [](WebKitWebView* view) {
                auto gestures = view_user_gestures(view);
                return gestures != nullptr && !gestures->press_lives();
            });
        });
        ASSERT_TRUE(ended) << "a press in " << label << " did not end";
    }

    // Lets the presses that the page in `label` has seen end, then gives it the word (see `wait_for_go`).
    static void after_the_presses_ended(Desktop& desktop, const std::string& label) {
        wait_for_the_presses_to_end(desktop, label);
        ASSERT_TRUE(desktop.evaluate_in_view(label, "window.go = true; return null;").ok());
    }

    void SetUp() override {
        DisplayFixture::SetUp();
        use_bare_page();
    }

    // Runs the program with the AI view `label` on `address`, 400 x 500 at (10, 40), created through the bridge as
    // the web UI creates it; `scenario` goes on from there. An address of any other host than `pages` reaches it
    // with `pages` as the view's proxy.
    void run_with_view(const std::string& label, const std::string& address,
                       const std::function<void(Desktop&)>& scenario) {
        run([&](Application& app) {
            Desktop& desktop = app.desktop();
            wait_for_main_view(desktop);
            auto request = view_request(label, address, 10, 40, 400, 500);
            if (!address.starts_with(pages.url("/"))) request["request"]["proxyUrl"] = pages.url("");
            ASSERT_EQ(invoke(desktop, "create_ai_webview", request), succeeded());
            scenario(desktop);
        });
    }

    StandInSystemHandler handler{home};
    FixtureSites pages;
};

}  // namespace pellora::testing
