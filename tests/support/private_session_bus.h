#pragma once

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace pellora::testing {

// A session bus of the test's own, in place of the one the whole suite shares. Tests that run side by side would
// otherwise meet on the shared bus: one test's file manager would answer another test that expects none. Create it
// before anything in the process connects to the session bus; `address()` is empty when no bus could be started.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        if (const char* shared = g_getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = shared;
        const std::string config = std::string("--config-file=") + PELLORA_SOURCE_DIR "/tests/support/session-bus.conf";
        const char* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr};
        int out = -1;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                      // A test that crashes takes its bus with it.
                                      +[](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, &pid_,
                                      nullptr, &out, nullptr, nullptr)) {
            pid_ = 0;
            return;
        }
        // The daemon prints its address once it listens; a loaded machine may take a while.
        std::string line;
        char c = 0;
        pollfd ready{out, POLLIN, 0};
        while (::poll(&ready, 1, 60'000) == 1 && ::read(out, &c, 1) == 1 && c != '\n') line += c;
        ::close(out);
        if (line.empty()) return;
        address_ = line;
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    }
    ~PrivateSessionBus() {
        if (pid_ != 0) {
            // Killed outright, so that the wait below always ends; the bus keeps nothing worth a clean exit.
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            g_spawn_close_pid(pid_);
        }
        if (previous_) g_setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), TRUE);
        else g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }

private:
    GPid pid_ = 0;
    std::string address_;
    std::optional<std::string> previous_;
};

}  // namespace pellora::testing
