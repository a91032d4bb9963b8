#pragma once

#include <string>
#include <vector>

// The steps every way of starting a program shares: the argument vector, and what the forked child does between
// fork and exec. Between the two only async-signal-safe calls are allowed, so everything is prepared before the
// fork and the child's steps below allocate nothing.
namespace pellora {

// The argument vector of an exec: the executable's path first, then exactly `arguments`. Owns its texts.
class ExecArguments {
public:
    ExecArguments(const std::string& path, const std::vector<std::string>& arguments);
    ExecArguments(const ExecArguments&) = delete;
    ExecArguments& operator=(const ExecArguments&) = delete;

    char* const* argv() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// The highest descriptor number the process may hold, for closing them one by one where close_range is missing.
int highest_possible_fd();

// In the forked child: nothing blocked, every signal back to its default action.
void reset_signal_handling();

// In the forked child: closes every descriptor from 3 upwards except `kept_fd`.
void close_descriptors_except(int kept_fd, int highest_fd);

// In the forked child: writes `error` to the report pipe and ends the child.
[[noreturn]] void report_and_exit(int report_fd, int error);

// In the forked child: executes the program; when that fails, reports errno and ends the child.
[[noreturn]] void exec_or_report(const char* path, char* const* argv, char* const* envp, int report_fd);

// In the parent: reads the report pipe until the child closes it (the exec succeeded: close-on-exec) or sends
// errno (it failed), then closes it. Answers that errno, or 0.
int read_exec_report(int report_read_fd);

}  // namespace pellora
