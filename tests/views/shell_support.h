#pragma once

// What the tests of the web UI in the real window share: the shown site, real clicks into it, and the screen.

#include <gtest/gtest.h>

#include "config/settings_file.h"
#include "support/app_scenario.h"
#include "support/test_home.h"
#include "views/views_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macros would hide names used by the tests.
#undef Status
#undef None

namespace pellora::testing {

using namespace std::chrono_literals;

// A settings file that skips the first-run welcome.
inline void write_returning_user_config() {
    AppConfig config = default_config();
    config.first_run_completed = true;
    ASSERT_TRUE(save_config(config_path().value(), config));
}

// One pixel of the screen as 0xRRGGBB.
inline unsigned long screen_pixel(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 0;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
    if (image) XDestroyImage(image);
    XCloseDisplay(display);
    return pixel;
}

// Whether the screen shows what the web UI draws now: a square of `rgb` laid over the whole page in the title bar,
// where no site covers it, appears on the screen. A window that has stopped painting keeps its old frame.
inline bool screen_follows_page(Application& app, unsigned long rgb) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%06lx", rgb);
    const nlohmann::json placed = js(app.desktop(), "main", std::string(R"(
        let probe = document.getElementById('paint-probe');
        if (!probe) {
          probe = document.createElement('div');
          probe.id = 'paint-probe';
          probe.style.cssText = 'position:fixed;left:90px;top:14px;width:24px;height:24px;z-index:2147483647';
          document.body.append(probe);
        }
        probe.style.background = ')") + colour + "'; return true;");
    if (placed != true) return false;
    auto frame = app.desktop().window_control()->outer_frame();
    if (!frame.ok()) return false;
    return eventually([&] { return screen_pixel(frame.value().x + 102, frame.value().y + 26) == rgb; }, paint_limit);
}

// Whether a site's page paints at its place: its background in `rgb` reaches the screen at the view's
// bottom-right corner.
inline bool screen_follows_site(Application& app, const std::string& label, unsigned long rgb) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%06lx", rgb);
    if (js(app.desktop(), label, std::string("document.body.style.background = '") + colour + "'; return true;") != true)
        return false;
    // The place is read at each look: the view steps aside for a notice or a dialog and comes back, and the
    // window manager may still move the window.
    return eventually(
        [&] {
            auto frame = app.desktop().window_control()->outer_frame();
            auto view = app.desktop().ai_views()->view_placement(label);
            if (!frame.ok() || !view.ok() || !view.value().visible) return false;
            const int x = frame.value().x + view.value().x + view.value().width - 20;
            const int y = frame.value().y + view.value().y + view.value().height - 20;
            return screen_pixel(x, y) == rgb;
        },
        paint_limit);
}

// Waits until the site's view is back in its place and on the screen, where a real click reaches it: the view
// steps aside while a dialog or panel shows, and the native side places it before the X server has it there.
inline void wait_until_site_on_screen(Application& app, const std::string& label) {
    ASSERT_TRUE(eventually([&] {
        auto view = app.desktop().ai_views()->view_placement(label);
        return view.ok() && view.value().visible && view.value().width > 100;
    }, paint_limit));
    ASSERT_TRUE(screen_follows_site(app, label, 0xff00ff)) << label << " is not on the screen";
}

// The page of the shown site gets a download link in its top-left corner; a real click on it opens the save
// dialog (and leaves the keyboard in that page, where the user clicked).
inline void click_download_link_in_site(Application& app, const std::string& label) {
    ASSERT_EQ(js(app.desktop(), label, R"(
        document.body.innerHTML = '<a id="report" href="report.zip" download="report.zip" ' +
          'style="position:fixed;left:20px;top:20px;width:200px;height:80px;display:block;background:#0000ff">report</a>';
        return true;)"),
              true);
    ASSERT_NO_FATAL_FAILURE(wait_until_site_on_screen(app, label));
    auto view = app.desktop().ai_views()->view_placement(label);
    ASSERT_TRUE(view.ok());
    pointer_at(app, view.value().x + 120, view.value().y + 60, "click 1");
    ASSERT_EQ(wait_for_value(app.desktop(), "main", "return document.querySelector('[aria-label=\"下载文件名\"]')?.value ?? null",
                             "report.zip"),
              "report.zip");
}

// Clicks into the shown site's page, which then has the keyboard.
inline void click_into_site(Application& app, const std::string& label) {
    ASSERT_NO_FATAL_FAILURE(wait_until_site_on_screen(app, label));
    auto view = app.desktop().ai_views()->view_placement(label);
    ASSERT_TRUE(view.ok());
    // The middle pixel, in whole pixels.
    const int middle_x = view.value().x + view.value().width / 2;
    const int middle_y = view.value().y + view.value().height / 2;
    pointer_at(app, middle_x, middle_y, "click 1");
    ASSERT_EQ(wait_for_value(app.desktop(), label, "return document.hasFocus()", true), true);
}

inline void wait_until_site_shown(Application& app, const std::string& site) {
    ASSERT_EQ(wait_for_value(app.desktop(), "ai-" + site, "return document.title", site, start_limit), site);
    ASSERT_TRUE(eventually([&] {
        auto view = app.desktop().ai_views()->view_placement("ai-" + site);
        return view.ok() && view.value().visible && view.value().width > 100;
    }));
    ASSERT_EQ(wait_for_value(app.desktop(), "main", "return document.querySelector('.toast-host') === null", true),
              true);
}

// The window set-up of these tests: the shared display scenario with a returning user's settings. The
// application is made on first use, so that what a test sets up before (its environment, its input method)
// reaches it; a test may replace its commands before `run`.
class ShellWindow : public DisplayScenario {
public:
    ShellWindow() { write_returning_user_config(); }

    // Runs `scenario` once DeepSeek shows and the window has the keyboard; the program must end cleanly.
    void run(const std::function<void(Application&)>& scenario) {
        ASSERT_TRUE(sites.bound()) << "the site fixtures could not listen";
        const int code = DisplayScenario::run([&](Application& app) {
            ASSERT_NO_FATAL_FAILURE(wait_until_site_shown(app, "deepseek"));
            activate_main_window();
            scenario(app);
        });
        EXPECT_EQ(code, 0);
    }
};

// Whether the web UI's page has the keyboard, and the label of its focused element.
inline const std::string shell_keyboard =
    "return [document.hasFocus(), document.activeElement?.getAttribute('aria-label') ?? null]";

}  // namespace pellora::testing
