#include "platform/child_process.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/process_start.h"

extern char** environ;

namespace pellora {
namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// Waits on a pidfd and, when `reap` is set, reaps the process if it is our child.
ProcessWait wait_on_pidfd(int pidfd, std::chrono::milliseconds limit, bool reap = true) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{pidfd, POLLIN, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return {ProcessWait::Outcome::Failed, system_error_text(errno)};
        if (ready == 0) return {ProcessWait::Outcome::TimedOut, {}};
        if (!reap) return {ProcessWait::Outcome::Exited, {}};
        siginfo_t info{};
        // Not our child (ECHILD) or already reaped: the end was still seen.
        while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) < 0 &&
               errno == EINTR) {
        }
        return {ProcessWait::Outcome::Exited, {}};
    }
}

// A descriptor at 0, 1 or 2 would be overwritten by the child's own redirections; move it above them.
Result<int> above_standard_streams(int fd) {
    if (fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int error = errno;
    ::close(fd);
    if (moved < 0) return Error{system_error_text(error)};
    return moved;
}

struct Pipe {
    int read = -1;
    int write = -1;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error();
    auto read = above_standard_streams(fds[0]);
    if (!read) {
        ::close(fds[1]);
        return std::move(read).take_error();
    }
    auto write = above_standard_streams(fds[1]);
    if (!write) {
        ::close(read.value());
        return std::move(write).take_error();
    }
    return Pipe{read.value(), write.value()};
}

// Everything the forked child needs, prepared before the fork: after it only async-signal-safe calls are allowed.
struct ExecPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    pid_t parent;
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
    int report_fd;  // close-on-exec; receives errno when the exec fails
    int highest_fd;
};

[[noreturn]] void run_child(const ExecPlan& plan) {
    // The signal goes to the child when the thread that forked it ends; that thread lives as long as the program.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(plan.report_fd, errno);
    if (::getppid() != plan.parent) ::_exit(127);
    reset_signal_handling();
    if (::dup2(plan.stdin_fd, 0) < 0 || ::dup2(plan.stdout_fd, 1) < 0 || ::dup2(plan.stderr_fd, 2) < 0)
        report_and_exit(plan.report_fd, errno);
    close_descriptors_except(plan.report_fd, plan.highest_fd);
    exec_or_report(plan.path, plan.argv, plan.envp, plan.report_fd);
}

// Forks happen on one thread that never ends, because the parent-death signal is tied to the forking thread,
// not to the process: a child forked by a short-lived worker thread would be killed when that worker ends.
class SpawnThread {
public:
    static SpawnThread& instance() {
        // Never destroyed: the thread may still wait on it while static objects are torn down at exit.
        static SpawnThread* spawner = new SpawnThread();
        return *spawner;
    }

    template <class Work>
    auto run(Work work) -> decltype(work()) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.emplace_back([&task] { task(); });
        }
        wake_.notify_one();
        return result.get();
    }

private:
    SpawnThread() { std::thread([this] { serve(); }).detach(); }

    void serve() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

struct Spawned {
    pid_t pid;
    int pidfd;
};

// Forks and execs on the spawn thread; returns once the exec has succeeded or failed.
Result<Spawned> fork_and_exec(const ExecPlan& plan, int report_read_fd) {
    pid_t pid = ::fork();
    if (pid < 0) {
        Error error{system_error_text(errno)};
        ::close(plan.report_fd);
        ::close(report_read_fd);
        return error;
    }
    if (pid == 0) run_child(plan);

    // Our unreaped child keeps its id, so opening the pidfd by id cannot hit another process.
    int pidfd = pidfd_open(pid);
    int pidfd_error = errno;
    ::close(plan.report_fd);

    const int exec_error = read_exec_report(report_read_fd);
    if (exec_error != 0 || pidfd < 0) {
        if (exec_error == 0) ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        close_quietly(pidfd);
        return Error{system_error_text(exec_error != 0 ? exec_error : pidfd_error)};
    }
    return Spawned{pid, pidfd};
}

void drain(int fd, std::shared_ptr<ChildProcess::OutputHandler> on_output) {
    std::thread([fd, on_output = std::move(on_output)] {
        char buffer[16384];
        for (;;) {
            ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            if (*on_output) (*on_output)(std::string_view(buffer, static_cast<std::size_t>(count)));
        }
        ::close(fd);
    }).detach();
}

}  // namespace

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : pidfd_(other.pidfd_) { other.pidfd_ = -1; }

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        close_quietly(pidfd_);
        pidfd_ = other.pidfd_;
        other.pidfd_ = -1;
    }
    return *this;
}

ProcessHandle::~ProcessHandle() { close_quietly(pidfd_); }

ProcessWait ProcessHandle::wait_for_exit(std::chrono::milliseconds limit) { return wait_on_pidfd(pidfd_, limit); }

ProcessWait ProcessHandle::watch_for_end(std::chrono::milliseconds limit) {
    return wait_on_pidfd(pidfd_, limit, /*reap=*/false);
}

ProcessOpening open_process(std::uint32_t pid) {
    ProcessOpening opening;
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
        opening.gone = true;
        return opening;
    }
    int pidfd = pidfd_open(static_cast<pid_t>(pid));
    if (pidfd >= 0) {
        opening.handle.emplace(ProcessHandle(pidfd));
    } else if (errno == ESRCH) {
        opening.gone = true;
    } else {
        opening.error = system_error_text(errno);
    }
    return opening;
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::filesystem::path& executable,
                                                          const std::vector<std::string>& arguments,
                                                          OutputHandler on_output) {
    const std::string path = executable.string();
    if (::access(path.c_str(), X_OK) != 0) return Error{"无法启动 " + path + "：" + system_error_text(errno)};

    ExecArguments argv(path, arguments);

    auto input = make_pipe();
    if (!input) return Error{"无法启动 " + path + "：" + input.error()};
    auto output = make_pipe();
    auto errors = output ? make_pipe() : Result<Pipe>(Error{output.error()});
    auto report = errors ? make_pipe() : Result<Pipe>(Error{errors.error()});
    auto close_all = [&] {
        for (auto* pipe : {&input, &output, &errors, &report}) {
            if (pipe->ok()) {
                close_quietly(pipe->value().read);
                close_quietly(pipe->value().write);
            }
        }
    };
    if (!report) {
        const std::string& text = report.error();
        close_all();
        return Error{"无法启动 " + path + "：" + text};
    }

    const ExecPlan plan{.path = path.c_str(),
                        .argv = argv.argv(),
                        .envp = environ,
                        .parent = ::getpid(),
                        .stdin_fd = input.value().read,
                        .stdout_fd = output.value().write,
                        .stderr_fd = errors.value().write,
                        .report_fd = report.value().write,
                        .highest_fd = highest_possible_fd()};
    const int report_read = report.value().read;
    auto spawned = SpawnThread::instance().run([&] { return fork_and_exec(plan, report_read); });
    // fork_and_exec closed both ends of the report pipe.
    report.value() = Pipe{};

    // The child's ends belong to the child alone now.
    close_quietly(input.value().read);
    close_quietly(output.value().write);
    close_quietly(errors.value().write);
    if (!spawned) {
        close_quietly(input.value().write);
        close_quietly(output.value().read);
        close_quietly(errors.value().read);
        return Error{"无法启动 " + path + "：" + spawned.error()};
    }

    auto handler = std::make_shared<OutputHandler>(std::move(on_output));
    drain(output.value().read, handler);
    drain(errors.value().read, handler);
    return std::unique_ptr<ChildProcess>(new ChildProcess(static_cast<std::uint32_t>(spawned.value().pid),
                                                          spawned.value().pidfd, input.value().write));
}

ChildProcess::~ChildProcess() {
    close_quietly(stdin_fd_);
    close_quietly(pidfd_);
}

Status ChildProcess::kill() {
    if (pidfd_send_signal(pidfd_, SIGKILL) == 0 || errno == ESRCH) return {};
    return Error{"无法结束进程 " + std::to_string(pid_) + "：" + system_error_text(errno)};
}

ProcessWait ChildProcess::wait_for_exit(std::chrono::milliseconds limit) { return wait_on_pidfd(pidfd_, limit); }

}  // namespace pellora
