// The program in a Wayland session (headless weston with XWayland, tests/support/private-wayland): what it
// starts on, and that every window control answers and stores what the desktop did.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "config/settings_store.h"
#include "platform/main_window_control.h"
#include "shell/main_window_access.h"
#include "support/bridge_call.h"
#include "support/display_fixture.h"

extern char** environ;

namespace pellora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::failed;
using testing::invoke;
using testing::shell;
using testing::succeeded;
using testing::wait_for_value;

constexpr const char* no_pin_text = "当前桌面不支持窗口置顶";
constexpr const char* no_shortcut_text = "当前桌面不支持全局快捷键";

// The main window as XWayland's window manager knows it, or empty.
std::string main_window_id() {
    std::string id = shell("xdotool search --onlyvisible --name '^Pellora$' 2>/dev/null | head -1");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

std::string wm_state(const std::string& id) { return shell("xprop -id " + id + " _NET_WM_STATE"); }
bool is_viewable(const std::string& id) { return shell("xwininfo -id " + id).find("IsViewable") != std::string::npos; }

// What the program writes to stderr while it lives: the toolkit's criticals and warnings go there.
class StderrCapture {
public:
    StderrCapture() {
        char name[] = "/tmp/pellora-stderr-XXXXXX";
        file_ = ::mkstemp(name);
        path_ = name;
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_, STDERR_FILENO);
    }
    ~StderrCapture() {
        release();
        ::unlink(path_.c_str());
    }
    // Gives stderr back and answers what was written.
    std::string release() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(std::exchange(saved_, -1));
            ::close(file_);
        }
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    int file_ = -1;
    int saved_ = -1;
    std::string path_;
};

// Starts the program a second time and waits for it to hand over to the first and end; answers its exit status.
int second_start() {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(PELLORA_TEST_PROGRAM), nullptr};
    if (::posix_spawn(&pid, PELLORA_TEST_PROGRAM, nullptr, nullptr, argv, environ) != 0) return -2;
    int status = 0;
    if (eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s))
        return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

class WaylandSession : public testing::DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "not in a Wayland session";
    }
};

// Where the desktop does nothing, nothing claims it did: the pin answers false and says why where it stands, the
// shortcut is refused with the reason, and closing to a tray that no panel shows minimises. Minimise has a way
// back (show/hide, a second start), and no toolkit critical is raised on the way.
TEST_F(WaylandSession, EveryControlAnswersWhatTheDesktopDid) {
    single_instance = true;
    StderrCapture errors;
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(wait_for_value(desktop, "main", "return location.protocol + document.readyState", "pellora:complete"),
                  "pellora:complete");
        MainWindowControl& control = *main_window(desktop).value();
        // The window is an X11 one, on XWayland: its window manager is the one that places it.
        std::string id;
        ASSERT_TRUE(eventually([&] { return !(id = main_window_id()).empty(); }));
        ASSERT_TRUE(eventually([&] { return is_viewable(id); }));

        EXPECT_EQ(
            invoke(desktop, "get_desktop_abilities"),
            succeeded({{"alwaysOnTop", false}, {"globalShortcut", false}, {"sideButtons", false}, {"tray", false}}));
        EXPECT_EQ(invoke(desktop, "toggle_always_on_top", {{"enabled", true}}), succeeded(false));
        EXPECT_FALSE(load_config().window.pinned);
        EXPECT_EQ(wm_state(id).find("_NET_WM_STATE_ABOVE"), std::string::npos);
        EXPECT_EQ(wait_for_value(desktop, "main",
                                 "const pin = document.querySelector('.pin-toggle');"
                                 "return pin.disabled ? pin.title : '';",
                                 no_pin_text),
                  no_pin_text);

        EXPECT_EQ(invoke(desktop, "register_shortcut", {{"shortcut", "Ctrl+Alt+K"}}), failed(no_shortcut_text));
        EXPECT_FALSE(load_config().shortcut.has_value());

        // Closing to the tray where none is shown minimises; show/hide brings the window back.
        EXPECT_EQ(invoke(desktop, "hide_to_tray"), succeeded());
        EXPECT_TRUE(eventually([&] { return control.is_minimized().value(); }));
        EXPECT_TRUE(eventually([&] { return !is_viewable(id); }));
        EXPECT_EQ(invoke(desktop, "show_or_hide_window"), succeeded());
        EXPECT_TRUE(eventually([&] { return is_viewable(id); }));
        EXPECT_FALSE(control.is_minimized().value());

        EXPECT_EQ(invoke(desktop, "minimize_window"), succeeded());
        EXPECT_TRUE(eventually([&] { return !is_viewable(id); }));
        EXPECT_EQ(invoke(desktop, "show_or_hide_window"), succeeded());
        EXPECT_TRUE(eventually([&] { return is_viewable(id); }));
        EXPECT_EQ(invoke(desktop, "minimize_window"), succeeded());
        EXPECT_TRUE(eventually([&] { return !is_viewable(id); }));
        EXPECT_EQ(second_start(), 0);
        EXPECT_TRUE(eventually([&] { return is_viewable(id) && !control.is_minimized().value(); }));

        // A dock is stored only when the window manager moved the window (it may keep part of it on screen), and
        // otherwise refused with nothing stored.
        const int before = control.outer_frame()->x;
        const nlohmann::json docked = invoke(desktop, "edge_hide", {{"side", "left"}});
        const WindowState stored = load_config().window;
        if (docked == succeeded()) {
            EXPECT_TRUE(stored.edge_hidden);
            EXPECT_TRUE(eventually([&] { return control.outer_frame()->x < before; }))
                << control.outer_frame()->x << " before " << before;
        } else {
            EXPECT_FALSE(stored.edge_hidden) << docked.dump();
        }
    });
    EXPECT_EQ(code, 0);
    const std::string written = errors.release();
    EXPECT_EQ(written.find("CRITICAL"), std::string::npos) << written;
    EXPECT_EQ(written.find("Gtk-WARNING"), std::string::npos) << written;
}

// The size the user gave the window is the size it opens with, start after start.
TEST_F(WaylandSession, TheSizeIsKeptOverThreeStarts) {
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        int code = run([&](Application& app) {
            ASSERT_EQ(wait_for_value(app.desktop(), "main", "return location.protocol + document.readyState",
                                     "pellora:complete"),
                      "pellora:complete");
            auto control = main_window(app.desktop());
            ASSERT_TRUE(control.ok());
            std::string id;
            ASSERT_TRUE(eventually([&] { return !(id = main_window_id()).empty(); }));
            if (start == 1) {
                shell("xdotool windowsize " + id + " 480 820");
                ASSERT_TRUE(eventually([] { return load_config().window.width == 480.0; }, 20s))
                    << load_config().window.width;
            }
            EXPECT_TRUE(eventually([&] {
                auto frame = control.value()->outer_frame();
                return frame.ok() && frame->width == 480 && frame->height == 820;
            })) << control.value()->outer_frame()->width
                << "x" << control.value()->outer_frame()->height;
            EXPECT_EQ(invoke(app.desktop(), "save_window_state_snapshot"), succeeded());
            ::kill(::getpid(), SIGHUP);
            (void)eventually([&] { return !app.desktop().evaluate_in_view("main", "return 1").ok(); }, 10s);
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(load_config().window.width, 480.0);
        EXPECT_EQ(load_config().window.height, 820.0);
    }
}

// A user who asks for a native Wayland window (GDK_BACKEND=wayland) gets one: nothing claims a pin or a place that
// the compositor gives no program, the stored place stays (a Wayland window's own reads 0, 0), and minimise still
// has a way back.
TEST_F(WaylandSession, ANativeWaylandWindowClaimsNothingAndComesBackFromMinimise) {
    ::setenv("GDK_BACKEND", "wayland", 1);
    single_instance = true;
    save_settings([](AppConfig& config) {
        config.window.x = 300;
        config.window.y = 200;
    });
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(wait_for_value(desktop, "main", "return location.protocol + document.readyState", "pellora:complete"),
                  "pellora:complete");
        MainWindowControl& control = *main_window(desktop).value();
        EXPECT_FALSE(control.knows_place());
        EXPECT_EQ(main_window_id(), "");

        EXPECT_EQ(
            invoke(desktop, "get_desktop_abilities"),
            succeeded({{"alwaysOnTop", false}, {"globalShortcut", false}, {"sideButtons", false}, {"tray", false}}));
        EXPECT_EQ(invoke(desktop, "toggle_always_on_top", {{"enabled", true}}), succeeded(false));
        EXPECT_EQ(invoke(desktop, "edge_hide", {{"side", "left"}}), failed("当前桌面不允许程序移动窗口"));
        EXPECT_FALSE(load_config().window.edge_hidden);
        EXPECT_EQ(invoke(desktop, "save_window_state_snapshot"), succeeded());
        EXPECT_EQ(load_config().window.x, 300.0);
        EXPECT_EQ(load_config().window.y, 200.0);
        EXPECT_FALSE(load_config().window.pinned);

        EXPECT_EQ(invoke(desktop, "minimize_window"), succeeded());
        EXPECT_TRUE(control.is_minimized().value());
        EXPECT_EQ(invoke(desktop, "show_or_hide_window"), succeeded());
        EXPECT_TRUE(eventually([&] { return control.is_visible().value() && !control.is_minimized().value(); }));
        EXPECT_EQ(invoke(desktop, "minimize_window"), succeeded());
        EXPECT_EQ(second_start(), 0);
        EXPECT_TRUE(eventually([&] { return control.is_visible().value() && !control.is_minimized().value(); }));
    });
    ::unsetenv("GDK_BACKEND");
    EXPECT_EQ(code, 0);
}

// The desktop's portal: the real frontend, with a stand-in backend that presses the shortcut when told.
class DesktopPortal {
public:
    DesktopPortal() {
        char folder[] = "/tmp/pellora-portals-XXXXXX";
        folder_ = ::mkdtemp(folder);
        std::ofstream(folder_ + "/pellora-standin.portal")
            << "[portal]\nDBusName=" << backend_name
            << "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=pellora-test\n";
        start({PELLORA_PORTAL_STANDIN, backend_name}, {});
        if (!owned(backend_name)) return;
        start({"/usr/libexec/xdg-desktop-portal"},
              {"XDG_DESKTOP_PORTAL_DIR=" + folder_, "XDG_CURRENT_DESKTOP=pellora-test"});
        ready_ = owned("org.freedesktop.portal.Desktop");
    }
    ~DesktopPortal() {
        for (GPid pid : children_) {
            ::kill(pid, SIGTERM);
            g_spawn_close_pid(pid);
        }
        shell("rm -rf '" + folder_ + "'");
    }
    bool ready() const { return ready_; }

    // Presses the shortcut `id` at the desktop; answers the trigger it was bound to, empty when none is.
    std::string press(const std::string& id) {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, backend_name, "/org/pellora/test", "org.pellora.test.PortalStandin", "Press",
            g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
        g_object_unref(bus);
        if (reply == nullptr) return "";
        std::string trigger = g_variant_get_string(g_variant_get_child_value(reply, 0), nullptr);
        g_variant_unref(reply);
        return trigger;
    }

private:
    static constexpr const char* backend_name = "org.freedesktop.impl.portal.desktop.pellorastandin";

    void start(std::vector<std::string> arguments, const std::vector<std::string>& extra) {
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        gchar** environment = g_get_environ();
        for (const auto& variable : extra) {
            const auto equals = variable.find('=');
            environment = g_environ_setenv(environment, variable.substr(0, equals).c_str(),
                                           variable.substr(equals + 1).c_str(), TRUE);
        }
        GPid pid = 0;
        if (g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr))
            children_.push_back(pid);
        g_strfreev(environment);
    }

    static bool owned(const char* name) {
        return eventually(
            [&] {
                return shell(std::string("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
                                         "org.freedesktop.DBus.NameHasOwner ") +
                             name)
                           .find("true") != std::string::npos;
            },
            60s);
    }

    std::string folder_;
    std::vector<GPid> children_;
    bool ready_ = false;
};

// In a Wayland session the chord goes through the desktop's GlobalShortcuts portal: it is bound with the keys the
// user chose as the preferred trigger, and the desktop's press brings the window back. Side buttons have no way
// there and are refused.
TEST_F(WaylandSession, TheShortcutGoesThroughTheDesktopPortal) {
    DesktopPortal portal;
    ASSERT_TRUE(portal.ready());
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(wait_for_value(desktop, "main", "return location.protocol + document.readyState", "pellora:complete"),
                  "pellora:complete");
        MainWindowControl& control = *main_window(desktop).value();
        std::string id;
        ASSERT_TRUE(eventually([&] { return !(id = main_window_id()).empty(); }));

        const nlohmann::json abilities = invoke(desktop, "get_desktop_abilities");
        EXPECT_EQ(abilities["value"]["globalShortcut"], true) << abilities.dump();
        EXPECT_EQ(abilities["value"]["sideButtons"], false) << abilities.dump();
        EXPECT_EQ(invoke(desktop, "register_shortcut", {{"shortcut", "Mouse4"}}), failed(no_shortcut_text));

        EXPECT_EQ(invoke(desktop, "register_shortcut", {{"shortcut", "Ctrl+Alt+K"}}), succeeded());
        EXPECT_EQ(load_config().shortcut, "Ctrl+Alt+K");
        EXPECT_EQ(invoke(desktop, "minimize_window"), succeeded());
        ASSERT_TRUE(eventually([&] { return !is_viewable(id); }));
        EXPECT_EQ(portal.press("show-hide-window"), "CTRL+ALT+k");
        EXPECT_TRUE(eventually([&] { return is_viewable(id) && !control.is_minimized().value(); }));

        // A cleared shortcut lets the desktop's binding go: a press reaches nobody.
        EXPECT_EQ(invoke(desktop, "clear_shortcut"), succeeded());
        EXPECT_TRUE(eventually([&] { return portal.press("show-hide-window").empty(); }));
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
