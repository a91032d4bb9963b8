/*
 * Holds what a forked child runs between fork and exec, and the parent's read of the child's
 * report. The child clears signal state and closes every descriptor but the report pipe, then
 * exec_or_report either replaces it or writes errno into the pipe and exits; read_exec_report in
 * the parent tells the two apart.
 */
#include "platform/process_start.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pellora {
namespace {

void close_range_of(unsigned first, unsigned last, int highest) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    // Used when the close_range call fails: closes one by one, stopping at `highest` since the
    // range may run to UINT_MAX.
    for (long fd = first; fd <= static_cast<long>(last) && fd <= highest; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

ExecArguments::ExecArguments(const std::string& path, const std::vector<std::string>& arguments) {
    texts_.push_back(path);
    texts_.insert(texts_.end(), arguments.begin(), arguments.end());
    // Pointers are taken only after every text is in place, so no growth of texts_ moves them;
    // execve needs the final null.
    for (auto& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

int highest_possible_fd() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
        return 65535;
    // A limit of 1024 descriptors gives 1023, the highest number one can have.
    return static_cast<int>(limit.rlim_cur) - 1;
}

void reset_signal_handling() {
    sigset_t nothing;
    sigemptyset(&nothing);
    ::sigprocmask(SIG_SETMASK, &nothing, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
}

void close_descriptors_except(int kept_fd, int highest_fd) {
    const unsigned kept = static_cast<unsigned>(kept_fd);
    close_range_of(3, kept - 1, highest_fd);
    close_range_of(kept + 1, UINT_MAX, highest_fd);
}

[[noreturn]] void report_and_exit(int report_fd, int error) {
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

[[noreturn]] void exec_or_report(const char* path, char* const* argv, char* const* envp, int report_fd) {
    ::execve(path, argv, envp);
    report_and_exit(report_fd, errno);
}

int read_exec_report(int report_read_fd) {
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(report_read_fd, &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    ::close(report_read_fd);
    return got > 0 ? exec_error : 0;
}

}  // namespace pellora
