#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace pellora {

struct ProcessOpening;

// How a wait for a process's end came out.
struct ProcessWait {
    enum class Outcome { Exited, TimedOut, Failed };
    Outcome outcome = Outcome::Exited;
    // For Failed: the system's text of why the wait failed.
    std::string error;
};

// A process opened for waiting (a pidfd). Closing it leaves the process alone. Move-only.
class ProcessHandle {
public:
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    // Blocks for at most `limit` until the process has ended. An ended child of ours is reaped here.
    ProcessWait wait_for_exit(std::chrono::milliseconds limit);
    // The same, but an ended child is left unreaped, so its id stays its own until someone waits for it.
    ProcessWait watch_for_end(std::chrono::milliseconds limit);

private:
    friend ProcessOpening open_process(std::uint32_t pid);
    explicit ProcessHandle(int pidfd) : pidfd_(pidfd) {}
    int pidfd_ = -1;
};

// The result of opening a process by id: a handle, or "no such process", or the system's error text.
struct ProcessOpening {
    std::optional<ProcessHandle> handle;
    bool gone = false;
    std::string error;
};

// Opens process `pid` for waiting. Only ids of our own unreaped children are stable; callers pass no other.
ProcessOpening open_process(std::uint32_t pid);

// A side executable started as a child: no shell, standard input/output/error on pipes, every other descriptor
// closed, and a parent-death signal so the child never outlives this program. Its output is read on two threads
// of its own until the child closes it. Destroying the object closes our ends (standard input and the pidfd)
// and leaves the process running. Safe from any thread.
class ChildProcess {
public:
    // Called on a reader thread with each chunk of standard output or error; absent: the output is discarded.
    using OutputHandler = std::function<void(std::string_view chunk)>;

    // Starts `executable` with exactly `arguments` (argv[0] is the executable's path).
    static Result<std::unique_ptr<ChildProcess>> spawn(const std::filesystem::path& executable,
                                                      const std::vector<std::string>& arguments,
                                                      OutputHandler on_output = {});

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    std::uint32_t pid() const { return pid_; }

    // Sends SIGKILL through the pidfd (never by id or name). A child that has already ended counts as killed.
    Status kill();

    // Waits for the end through the pidfd, reaping the child.
    ProcessWait wait_for_exit(std::chrono::milliseconds limit);

private:
    ChildProcess(std::uint32_t pid, int pidfd, int stdin_fd) : pid_(pid), pidfd_(pidfd), stdin_fd_(stdin_fd) {}
    std::uint32_t pid_;
    int pidfd_;
    int stdin_fd_;
};

}  // namespace pellora
