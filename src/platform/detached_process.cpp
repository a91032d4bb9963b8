#include "platform/detached_process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/atomic_file.h"

extern char** environ;

namespace pellora {
namespace {

int highest_possible_fd() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
        return 65535;
    return static_cast<int>(limit.rlim_cur) - 1;
}

void close_from(unsigned first, unsigned last, int highest) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    for (long fd = first; fd <= static_cast<long>(last) && fd <= highest; ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void report_and_exit(int report_fd, int error) {
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void run_detached(const char* path, char* const* argv, int report_fd, int highest_fd) {
    sigset_t nothing;
    sigemptyset(&nothing);
    ::sigprocmask(SIG_SETMASK, &nothing, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
    if (::setsid() < 0) report_and_exit(report_fd, errno);

    // A second fork leaves the program to init, so nobody here has to reap it and it survives our exit.
    pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(report_fd, errno);
    if (grandchild > 0) ::_exit(0);

    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
        report_and_exit(report_fd, errno);
    const unsigned report = static_cast<unsigned>(report_fd);
    close_from(3, report - 1, highest_fd);
    close_from(report + 1, UINT_MAX, highest_fd);
    ::execve(path, argv, environ);
    report_and_exit(report_fd, errno);
}

}  // namespace

Result<std::filesystem::path> write_private_executable(const std::filesystem::path& parent, std::string_view file_name,
                                                       std::string_view bytes) {
    std::string pattern = (parent / "installer-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return Error{system_error_text(errno)};
    const std::filesystem::path path = std::filesystem::path(pattern) / std::string(file_name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return Error{system_error_text(errno)};
    Status written = write_all(fd, bytes);
    if (written && ::fchmod(fd, 0700) != 0) written = Error{system_error_text(errno)};
    if (written && ::fsync(fd) != 0) written = Error{system_error_text(errno)};
    if (::close(fd) != 0 && written) written = Error{system_error_text(errno)};
    if (!written) {
        ::unlink(path.c_str());
        return std::move(written).take_error();
    }
    return path;
}

Status start_detached_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    const std::string path = executable.string();
    std::vector<std::string> texts{path};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Error{system_error_text(errno)};
    const int highest = highest_possible_fd();
    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return Error{system_error_text(error)};
    }
    if (child == 0) {
        ::close(report[0]);
        run_detached(path.c_str(), argv.data(), report[1], highest);
    }
    ::close(report[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes without a word when the exec succeeded (close-on-exec) and carries errno otherwise.
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got > 0) return Error{system_error_text(exec_error)};
    return {};
}

}  // namespace pellora
