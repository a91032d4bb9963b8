#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace pellora::testing {

// What a command line printed (tools such as xdotool and xprop that the window tests drive).
inline std::string shell(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
        ::pclose(pipe);
    }
    return output;
}

// How long a window's start may take until its first site shows: several windows starting at once on a busy
// machine take many times the few seconds one takes alone.
inline constexpr std::chrono::seconds start_limit{60};
// How long a window that paints may take to bring a change to the screen while the machine is busy; one that has
// stopped painting never does.
inline constexpr std::chrono::seconds paint_limit{20};

// Polls `probe` every `interval` until it holds or `timeout` passes; answers whether it held. A probe that
// watches something fleeting (the frames of a window) asks for a short interval.
inline bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::chrono::milliseconds interval = std::chrono::milliseconds(25)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (probe()) return true;
        std::this_thread::sleep_for(interval);
    }
    return probe();
}

// Holds a fixture server's answer until the test opens it, so a "slow" answer is as slow as the test needs and no
// slower. It opens by itself when it goes, so a test that ends early leaves no answer waiting. Shared with the
// server's handlers by pointer, since they outlive the test's scope.
class Gate {
public:
    ~Gate() { open(); }

    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

    // Waits until the gate is open, for `limit` at most.
    void pass(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Gives the main window the keyboard, as it has while the user works in it. The window manager may refuse, so
// the wait for it has its end.
inline void activate_main_window() {
    shell("for id in $(xdotool search --name '^Pellora$' 2>/dev/null); do xwininfo -id $id | grep -q IsViewable "
          "&& timeout 20 xdotool windowactivate --sync $id; done");
}

}  // namespace pellora::testing
