#include "platform/engine_processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <sstream>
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

std::optional<unsigned long long> memory_kills() {
    std::istringstream lines(read_proc_file("/proc/vmstat"));
    std::string name;
    unsigned long long value = 0;
    while (lines >> name >> value)
        if (name == "oom_kill") return value;
    return std::nullopt;
}

std::optional<std::chrono::nanoseconds> process_cpu_time(pid_t pid) {
    const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    // "pid (comm) state …": the name may hold spaces and parentheses; utime and stime are the 12th and 13th
    // fields after it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int skipped = 0; skipped < 11 && fields >> field; ++skipped) {
    }
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system)) return std::nullopt;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::int64_t>((user + system) * (1'000'000'000ULL / ticks)));
}

bool CpuUseWindow::over_bound(Clock::time_point now, std::chrono::nanoseconds used) {
    if (bound_.cores <= 0 || bound_.span <= std::chrono::seconds(0)) return false;
    if (!samples_.empty() && used < samples_.back().used) samples_.clear();
    samples_.push_back({now, used});
    // The oldest sample kept is the newest one at least a span old.
    while (samples_.size() > 1 && now - samples_[1].at >= bound_.span) samples_.pop_front();
    const Sample& oldest = samples_.front();
    const auto elapsed = now - oldest.at;
    if (elapsed < bound_.span) return false;
    const double busy = std::chrono::duration<double>(used - oldest.used).count();
    return busy > bound_.cores * std::chrono::duration<double>(elapsed).count();
}

}  // namespace pellora
