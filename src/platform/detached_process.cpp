/*
 * Copies an executable into a fresh private folder, and starts programs that are wholly detached
 * from this one. `start_detached_process` forks a short-lived child, which starts a new session,
 * forks again and exits, leaving the grandchild to init. The parent reaps only that child and then
 * reads the report pipe for an exec failure. The pipe is close-on-exec, so a successful exec
 * closes the grandchild's end.
 */
#include "platform/detached_process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/file_reading.h"
#include "platform/process_start.h"

extern char** environ;

namespace pellora {
namespace {

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void run_detached(const char* path, char* const* argv, int report_fd, int highest_fd) {
    reset_signal_handling();
    // After `setsid` the child leads the new session; the grandchild made next is not a leader, so
    // it cannot acquire a controlling terminal.
    if (::setsid() < 0) report_and_exit(report_fd, errno);

    // A second fork leaves the program to init, so nobody here has to reap it and it survives our exit.
    pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(report_fd, errno);
    if (grandchild > 0) ::_exit(0);

    // `dup2` copies do not carry O_CLOEXEC, so descriptors 0 to 2 survive exec while `null` itself
    // is closed by it.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
        report_and_exit(report_fd, errno);
    close_descriptors_except(report_fd, highest_fd);
    exec_or_report(path, argv, environ, report_fd);
}

}  // namespace

Result<std::filesystem::path> copy_private_executable(const std::filesystem::path& parent, std::string_view file_name,
                                                      const std::filesystem::path& source,
                                                      const std::function<void(std::string_view)>& on_piece) {
    std::string pattern = (parent / "installer-XXXXXX").string();
    // `mkdtemp` replaces the X's and creates the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) return errno_error();
    const std::filesystem::path path = std::filesystem::path(pattern) / std::string(file_name);
    // O_EXCL and O_NOFOLLOW never reuse or follow an entry that already exists at that name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    // `written` holds the first failure, and every later step is skipped once it is set.
    Status written = fd < 0 ? Status(errno_error()) : Status();
    if (written) {
        Status read = read_file_in_chunks(source, [&](std::string_view piece) {
            if (!written) return;
            on_piece(piece);
            written = write_all(fd, piece);
        });
        // A read error is kept only when no write failed first, so the earliest failure wins.
        if (!read && written) written = std::move(read);
    }
    // Set explicitly because the umask may have cleared bits of 0700 at creation.
    if (written && ::fchmod(fd, 0700) != 0) written = errno_error();
    if (written && ::fsync(fd) != 0) written = errno_error();
    // Close always runs on an opened descriptor; its error counts only when nothing failed before
    // it.
    if (fd >= 0 && ::close(fd) != 0 && written) written = errno_error();
    if (!written) {
        std::error_code ignored;
        std::filesystem::remove_all(path.parent_path(), ignored);
        return std::move(written).take_error();
    }
    return path;
}

Status start_detached_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    const std::string path = executable.string();
    ExecArguments argv(path, arguments);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno_error();
    // Computed before the fork, because the child may only make async-signal-safe calls.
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
        run_detached(path.c_str(), argv.argv(), report[1], highest);
    }
    ::close(report[1]);
    // Reaps the intermediate child, which exits right after the second fork; retried on EINTR.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (int exec_error = read_exec_report(report[0]); exec_error != 0) return Error{system_error_text(exec_error)};
    return {};
}

}  // namespace pellora
