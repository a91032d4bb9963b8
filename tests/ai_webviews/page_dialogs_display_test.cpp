#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "ai_webviews/page_policy_support.h"

namespace pellora {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The choosers of the program that show, as GTK holds them: "files" or "file" for a file chooser that takes
// many or one, "colour #rrggbb" for a colour chooser at the colour it starts from.
std::vector<std::string> open_choosers() {
    auto found = run_on_main([]() -> Result<std::vector<std::string>> {
        std::vector<std::string> choosers;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next) {
            auto* window = static_cast<GtkWidget*>(item->data);
            if (!gtk_widget_get_visible(window)) continue;
            if (GTK_IS_FILE_CHOOSER_DIALOG(window))
                choosers.emplace_back(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(window)) ? "files"
                                                                                                     : "file");
            if (GTK_IS_COLOR_CHOOSER_DIALOG(window)) {
                GdkRGBA colour;
                gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(window), &colour);
                char text[16];
                std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(std::lround(colour.red * 255)),
                              static_cast<int>(std::lround(colour.green * 255)),
                              static_cast<int>(std::lround(colour.blue * 255)));
                choosers.push_back(std::string("colour ") + text);
            }
        }
        g_list_free(windows);
        return choosers;
    });
    return found.ok() ? found.value() : std::vector<std::string>{"unknown"};
}

void cancel_choosers() {
    run_on_main([] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) || GTK_IS_COLOR_CHOOSER_DIALOG(item->data))
                gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
        g_list_free(windows);
    });
}

// One kind of chooser: the inputs of the site's page, of a third party's frame and of a frame of the site's own
// origin, and what each shows when it opens.
struct ChooserCase {
    const char* name;
    const char* signal;  // the engine's, as it asks for the chooser
    const char* top_input;
    const char* other_input;
    const char* same_input;
    const char* top_shows;
    const char* same_shows;
};

void PrintTo(const ChooserCase& chooser, std::ostream* out) { *out << chooser.name; }

class SiteChooser : public PagePolicyFixture, public ::testing::WithParamInterface<ChooserCase> {};

std::atomic<int> chooser_asks{0};

// A chooser goes to the site's own page only: a frame of another origin clicking its input, on its own press or
// on one the page passes it in a message, and the page asking with no press at all, open nothing. (Once a colour
// chooser was refused, the engine raises no further one for that page, so the site's own choosers come first.)
TEST_P(SiteChooser, OpensOnlyOnTheUsersClickInTheSitesOwnPage) {
    const ChooserCase& chooser = GetParam();
    const std::string other = pages.other_url();
    pages.add("127.0.0.1/choose", std::string(R"html(<!doctype html><title>choose</title>
<input id="top" )html") + chooser.top_input +
                                      R"html( style="display:block;width:200px;height:40px">
<button id="relay" style="display:block;width:200px;height:40px"
  onclick="document.getElementById('other').contentWindow.postMessage('pick', '*')">relay</button>
<iframe id="other" src=")html" + other +
                                      R"html(/choose-frame" style="display:block;width:200px;height:60px"></iframe>
<iframe id="same" src="/choose-same" style="display:block;width:200px;height:60px"></iframe>
<script>window.frameClicks = 0; window.selfClicks = 0;
addEventListener("message", (e) => { if (e.data === "clicked") ++window.frameClicks; });
const ask = () => { document.getElementById("top").click(); if (++window.selfClicks < 10) setTimeout(ask, 20); };
addEventListener("load", ask);</script>)html");
    // A third party's frame whose input covers all of it, and that clicks it again on any message.
    pages.add("localhost/choose-frame", std::string(R"html(<!doctype html><style>html, body { margin: 0 }</style>
<input id="pick" )html") + chooser.other_input +
                                            R"html( style="position:fixed;left:0;top:0;width:100%;height:100%">
<script>const pick = document.getElementById("pick");
pick.addEventListener("click", () => parent.postMessage("clicked", "*"));
addEventListener("message", () => pick.click());</script>)html");
    pages.add("127.0.0.1/choose-same", std::string(R"html(<!doctype html><style>html, body { margin: 0 }</style>
<input )html") + chooser.same_input + R"html( style="position:fixed;left:0;top:0;width:100%;height:100%">)html");
    using Shown = std::vector<std::string>;
    run_with_view("ai-deepseek", pages.url("/choose"), [&](Desktop& desktop) {
        // Every time the engine asks for a chooser, whatever the answer.
        chooser_asks = 0;
        run_on_main([&] {
            g_signal_add_emission_hook(
                g_signal_lookup(chooser.signal, WEBKIT_TYPE_WEB_VIEW), 0,
                +[](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
                    ++chooser_asks;
                    return TRUE;
                },
                nullptr, nullptr);
        });
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return window.selfClicks >= 10", true), true);
        EXPECT_EQ(open_choosers(), Shown{});

        click_element(desktop, "ai-deepseek", "#top");
        ASSERT_TRUE(eventually([] { return !open_choosers().empty(); }, 30s)) << "the user's chooser never showed";
        EXPECT_EQ(open_choosers(), Shown{chooser.top_shows});
        cancel_choosers();
        ASSERT_TRUE(eventually([] { return open_choosers().empty(); }));
        // A frame of the site's own origin is the site's.
        click_element(desktop, "ai-deepseek", "#same");
        ASSERT_TRUE(eventually([&] { return open_choosers() == Shown{chooser.same_shows}; }, 30s));
        cancel_choosers();
        ASSERT_TRUE(eventually([] { return open_choosers().empty(); }));

        // The frame of another origin asks, on its own press and on the page's: the engine asks each time, and
        // nothing opens.
        for (const char* press : {"#other", "#relay"}) {
            const int asked = chooser_asks;
            click_element(desktop, "ai-deepseek", press);
            ASSERT_TRUE(eventually([&] { return chooser_asks > asked; }, 30s)) << press << " asked for nothing";
            EXPECT_EQ(open_choosers(), Shown{}) << press;
        }
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return window.frameClicks", 2), 2);
    });
}

INSTANTIATE_TEST_SUITE_P(
    PageDialogs, SiteChooser,
    ::testing::Values(ChooserCase{"file", "run-file-chooser", R"(type="file" multiple)",
                                  R"(type="file" webkitdirectory)", R"(type="file")", "files", "file"},
                      ChooserCase{"colour", "run-color-chooser", R"(type="color" value="#ff0000")",
                                  R"(type="color" value="#00ff00")", R"(type="color" value="#0000ff")",
                                  "colour #ff0000", "colour #0000ff"}),
    [](const ::testing::TestParamInfo<ChooserCase>& row) { return std::string(row.param.name); });

// What a page can open in front of a quit, and the engine's signal that says it was asked for (none: a print
// dialog, which the program runs itself).
struct DialogCase {
    const char* name;
    const char* control;
    const char* signal;
};

void PrintTo(const DialogCase& dialog, std::ostream* out) { *out << dialog.name; }

class QuitBeforeDialog : public PagePolicyFixture, public ::testing::WithParamInterface<DialogCase> {};

std::atomic<bool> dialog_asked{false};

gboolean note_asked() {
    dialog_asked = true;
    return FALSE;
}

// A confirmed quit ends the program within 3 s whatever dialog a page holds open, as the user would not answer it.
TEST_P(QuitBeforeDialog, EndsTheProgramWithinThreeSeconds) {
    const DialogCase& dialog = GetParam();
    pages.add("127.0.0.1/dialog", std::string(R"html(<!doctype html><title>dialog</title>
<style>#go { display: block; width: 200px; height: 40px }</style>)html") +
                                      dialog.control);
    pages.add("127.0.0.1/auth", [](const httplib::Request&, httplib::Response& response) {
        response.status = 401;
        response.set_header("WWW-Authenticate", R"html(Basic realm="site")html");
        response.set_content("<!doctype html><title>sign in</title>", "text/html");
    });
    dialog_asked = false;
    std::chrono::steady_clock::duration quit_took{};
    run_with_view("ai-deepseek", pages.url("/dialog"), [&](Desktop& desktop) {
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek",
                                 "return document.title === 'dialog' && document.readyState === 'complete'", true),
                  true);
        if (*dialog.signal) {
            with_view_widget(desktop, "ai-deepseek", [&](WebKitWebView* view) {
                return g_signal_connect(view, dialog.signal, G_CALLBACK(note_asked), nullptr);
            });
        }
        click_element(desktop, "ai-deepseek", "#go");
        if (*dialog.signal) {
            ASSERT_TRUE(eventually([] { return dialog_asked.load(); }, 30s)) << dialog.name << " never showed";
        } else {
            ASSERT_TRUE(eventually([] { return open_print_dialogs() == 1; }, 30s)) << "the print dialog never showed";
        }

        const auto asked = std::chrono::steady_clock::now();
        (void)desktop.evaluate_in_view("main", "window.__PELLORA_IPC__.invoke('quit_app'); return null;");
        // Once the main loop has ended nothing answers from there any more.
        EXPECT_TRUE(eventually([] { return !run_on_main([]() -> Status { return {}; }).ok(); }, 20s));
        quit_took = std::chrono::steady_clock::now() - asked;
    });
    EXPECT_LT(quit_took, 3s) << dialog.name;
}

INSTANTIATE_TEST_SUITE_P(
    PageDialogs, QuitBeforeDialog,
    ::testing::Values(
        DialogCase{"print", R"html(<button id="go" onclick="print()">print</button>)html", ""},
        DialogCase{"file", R"html(<input id="go" type="file">)html", "run-file-chooser"},
        DialogCase{"alert", R"html(<button id="go" onclick="alert('hi')">alert</button>)html", "script-dialog"},
        DialogCase{"confirm", R"html(<button id="go" onclick="confirm('sure?')">confirm</button>)html",
                   "script-dialog"},
        DialogCase{"prompt", R"html(<button id="go" onclick="prompt('name?')">prompt</button>)html", "script-dialog"},
        DialogCase{"leave", R"html(<a id="go" href="/dialog?next">leave</a>
<script>addEventListener("beforeunload", (e) => { e.preventDefault(); e.returnValue = "stay"; });</script>)html",
                   "script-dialog"},
        DialogCase{"auth", R"html(<a id="go" href="/auth">sign in</a>)html", "authenticate"},
        DialogCase{"colour", R"html(<input id="go" type="color">)html", "run-color-chooser"},
        DialogCase{"options", R"html(<select id="go"><option>a</option><option>b</option></select>)html",
                   "show-option-menu"}),
    [](const ::testing::TestParamInfo<DialogCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pellora
