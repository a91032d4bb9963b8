#include "platform/engine_processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/file_reading.h"

namespace pellora {
namespace {

// A small /proc file, whole (these are a few hundred bytes at most); empty when it cannot be read.
std::string read_proc_file(const std::string& path) {
    Result<std::string> text = read_file_start(path, std::size_t{64} * 1024);
    return text ? std::move(text).value() : std::string();
}

}  // namespace

std::optional<EngineProcessKind> engine_process_kind(std::string_view program) {
    const auto slash = program.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    if (name == "WebKitWebProcess") return EngineProcessKind::Web;
    if (name == "WebKitNetworkProcess") return EngineProcessKind::Network;
    return std::nullopt;
}

std::vector<EngineProcess> engine_child_processes() {
    std::vector<EngineProcess> found;
    std::error_code error;
    // Each thread lists the children it started; the engine may start them from any thread.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string children = read_proc_file(task.path().string() + "/children");
        const char* at = children.data();
        const char* end = at + children.size();
        while (at < end) {
            pid_t pid = 0;
            auto [next, failed] = std::from_chars(at, end, pid);
            if (failed != std::errc{}) {
                ++at;
                continue;
            }
            at = next;
            const std::string command = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
            // The first argument ends at its NUL.
            if (auto kind = engine_process_kind(std::string_view(command.c_str()))) found.push_back({pid, *kind});
        }
    }
    return found;
}

void raise_oom_score_adj(pid_t pid, int score) {
    const std::string path = "/proc/" + std::to_string(pid) + "/oom_score_adj";
    const std::string current = read_proc_file(path);
    int value = 0;
    if (current.empty() || std::from_chars(current.data(), current.data() + current.size(), value).ec != std::errc{})
        return;
    if (value >= score) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string text = std::to_string(score);
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void rank_engine_processes_for_memory_pressure(const std::set<pid_t>& window_pages, std::set<pid_t>& seen) {
    std::set<pid_t> running;
    for (const EngineProcess& process : engine_child_processes()) {
        if (process.kind == EngineProcessKind::Network) {
            raise_oom_score_adj(process.pid, NETWORK_PROCESS_OOM_SCORE_ADJ);
            continue;
        }
        running.insert(process.pid);
        // Met for the first time: it has until the next round to be named as the window's.
        if (seen.contains(process.pid) && !window_pages.contains(process.pid))
            raise_oom_score_adj(process.pid, SITE_PAGE_OOM_SCORE_ADJ);
    }
    // Ended ids go, since the kernel hands them out again.
    seen = std::move(running);
}

}  // namespace pellora
