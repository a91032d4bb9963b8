#include "mihomo/process.h"

#include "platform/program_layout.h"
#include "platform/user_folders.h"
#include "platform/utf8_text.h"

namespace pellora {
namespace {

constexpr std::chrono::milliseconds EXIT_WAIT_LIMIT{5000};

Error cannot_wait_error(std::uint32_t pid, const std::string& error) {
    return Error{"无法等待 Mihomo 进程 " + std::to_string(pid) + " 退出：" + error};
}

// The error of a wait that did not see the end.
Error wait_error(std::uint32_t pid, const ProcessWait& wait) {
    if (wait.outcome == ProcessWait::Outcome::TimedOut)
        return Error{"等待 Mihomo 进程 " + std::to_string(pid) + " 退出超时"};
    return Error{"等待 Mihomo 进程 " + std::to_string(pid) + " 退出失败：" + wait.error};
}

class SidecarChild final : public MihomoChild {
public:
    SidecarChild(std::unique_ptr<ChildProcess> process, std::shared_ptr<CoreOutput> output)
        : process_(std::move(process)), output_(std::move(output)) {}
    std::uint32_t pid() const override { return process_->pid(); }
    std::shared_ptr<CoreOutput> output() const override { return output_; }
    ChildProcess& process() { return *process_; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::shared_ptr<CoreOutput> output_;
};

// Held by the output handler: it goes when both reading threads are done, that is when both streams ended.
struct ClosesOutput {
    std::shared_ptr<CoreOutput> output;
    ~ClosesOutput() { output->close(); }
};

class SidecarWatch final : public MihomoProcessWatch {
public:
    explicit SidecarWatch(ProcessHandle handle) : handle_(std::move(handle)) {}
    ProcessHandle& handle() { return handle_; }

private:
    ProcessHandle handle_;
};

class SidecarEndWatch final : public MihomoEndWatch {
public:
    explicit SidecarEndWatch(ProcessHandle handle) : handle_(std::move(handle)) {}
    ProcessWait wait_for_end(std::chrono::milliseconds limit) override { return handle_.watch_for_end(limit); }

private:
    ProcessHandle handle_;
};

}  // namespace

void CoreOutput::append(std::string_view chunk) {
    std::lock_guard lock(mutex_);
    if (chunk.size() >= KEPT_BYTES) {
        kept_.assign(chunk.substr(chunk.size() - KEPT_BYTES));
        return;
    }
    kept_ += chunk;
    if (kept_.size() > KEPT_BYTES) kept_.erase(0, kept_.size() - KEPT_BYTES);
}

void CoreOutput::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    closed_changed_.notify_all();
}

std::string_view CoreOutput::last_line_bytes() const {
    std::string_view text = kept_;
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos) return {};
    text = text.substr(0, end + 1);
    const std::size_t start = text.find_last_of('\n');
    if (start != std::string_view::npos) text = text.substr(start + 1);
    return text;
}

bool CoreOutput::last_line_was_not_text() {
    std::lock_guard lock(mutex_);
    return !is_valid_utf8(last_line_bytes());
}

std::string CoreOutput::last_line(std::chrono::milliseconds limit) {
    std::string line;
    {
        std::unique_lock lock(mutex_);
        closed_changed_.wait_for(lock, limit, [this] { return closed_; });
        line = last_line_bytes();
    }
    if (!is_valid_utf8(line)) return {};
    std::string_view text = line;
    constexpr std::size_t SHOWN_BYTES = 400;
    if (text.size() > SHOWN_BYTES) text = text.substr(text.size() - SHOWN_BYTES);
    // A cut UTF-8 character at the start reads as U+FFFD; control characters would break the notice's line.
    std::string shown;
    for (char32_t c : decode_utf8(text)) shown += c < 0x20 || c == 0x7F ? std::string(" ") : encode_utf8(c);
    return shown;
}

void CoreOutput::watch_configuration(std::shared_ptr<FileOpenWatch> watch) {
    std::lock_guard lock(mutex_);
    configuration_ = std::move(watch);
}

bool CoreOutput::opened_configuration() {
    std::shared_ptr<FileOpenWatch> watch;
    {
        std::lock_guard lock(mutex_);
        watch = configuration_;
    }
    return !watch || watch->opened();
}

Status kill_and_wait(MihomoRuntime& runtime, MihomoProcess& process) {
    if (process.child) {
        std::unique_ptr<MihomoChild> child = std::move(process.child);
        const std::uint32_t pid = child->pid();
        MihomoProcessOpening opening = runtime.open_process(pid);
        if (!opening.watch) {
            child.reset();
            if (!opening.gone) {
                process.pending_exit_pid = pid;
                return cannot_wait_error(pid, opening.error);
            }
        } else {
            Status killed = runtime.kill(std::move(child));
            if (!killed) {
                process.pending_exit_pid = pid;
                return killed;
            }
            ProcessWait waited = runtime.wait(*opening.watch, EXIT_WAIT_LIMIT);
            if (waited.outcome != ProcessWait::Outcome::Exited) {
                process.pending_exit_pid = pid;
                return wait_error(pid, waited);
            }
        }
    }

    if (process.pending_exit_pid) {
        const std::uint32_t pid = *process.pending_exit_pid;
        MihomoProcessOpening opening = runtime.open_process(pid);
        if (opening.watch) {
            ProcessWait waited = runtime.wait(*opening.watch, EXIT_WAIT_LIMIT);
            if (waited.outcome != ProcessWait::Outcome::Exited) return wait_error(pid, waited);
        } else if (!opening.gone) {
            return cannot_wait_error(pid, opening.error);
        }
        process.pending_exit_pid.reset();
    }
    return {};
}

SidecarMihomoRuntime::SidecarMihomoRuntime(Result<std::filesystem::path> config_path,
                                           std::filesystem::path core_executable)
    : core_executable_(std::move(core_executable)) {
    if (config_path)
        config_path_ = std::move(config_path).value();
    else
        config_refusal_ = std::move(config_path).take_error();
}

Result<std::unique_ptr<MihomoChild>> SidecarMihomoRuntime::spawn(const std::filesystem::path& config_path) {
    const std::string path_text = config_path.string();
    if (!is_valid_utf8(path_text)) return Error{"Mihomo 配置路径包含不支持的字符"};
    if (std::optional<std::string> missing = missing_core()) return Error{*missing};
    // The core's output is always read, so it never blocks on a full pipe; only its end is kept.
    auto output = std::make_shared<CoreOutput>();
    // Watched from before the start, so that a core of the wrong kind, which ends without reading it, is told
    // from one that refused what it read. A file that cannot be watched leaves that unknown.
    if (auto watch = FileOpenWatch::watch(config_path)) output->watch_configuration(std::move(watch).value());
    auto closes = std::make_shared<ClosesOutput>(ClosesOutput{output});
    auto started = ChildProcess::spawn(core_executable_, {"-f", path_text},
                                       [output, closes](std::string_view chunk) { output->append(chunk); });
    RETURN_IF_ERROR(started);
    return std::unique_ptr<MihomoChild>(std::make_unique<SidecarChild>(std::move(started).value(), output));
}

std::optional<std::string> SidecarMihomoRuntime::missing_core() const {
    std::error_code unknown;
    if (std::filesystem::exists(core_executable_, unknown) || unknown) return std::nullopt;
    // Nothing inside the program brings the file back: the text says so, and what does.
    return "找不到代理核心程序：Pellora 所在的文件夹中缺少 " + core_executable_.filename().string() + "（" +
           core_executable_.string() +
           "），需要代理的网站暂时无法打开，其他网站不受影响。请重新安装 Pellora "
           "以恢复代理核心，更新代理节点无法解决此问题";
}

MihomoProcessOpening SidecarMihomoRuntime::open_process(std::uint32_t pid) {
    ProcessOpening opened = pellora::open_process(pid);
    MihomoProcessOpening opening;
    if (opened.handle) opening.watch = std::make_unique<SidecarWatch>(std::move(*opened.handle));
    opening.gone = opened.gone;
    opening.error = std::move(opened.error);
    return opening;
}

Status SidecarMihomoRuntime::kill(std::unique_ptr<MihomoChild> child) {
    // Only children made by this runtime ever reach it.
    return static_cast<SidecarChild&>(*child).process().kill();
}

ProcessWait SidecarMihomoRuntime::wait(MihomoProcessWatch& watch, std::chrono::milliseconds limit) {
    return static_cast<SidecarWatch&>(watch).handle().wait_for_exit(limit);
}

std::unique_ptr<MihomoEndWatch> SidecarMihomoRuntime::watch_end(const MihomoChild& child) {
    // Our child is reaped only by a stop, so its id cannot name another process yet.
    ProcessOpening opened = pellora::open_process(child.pid());
    if (!opened.handle) return nullptr;
    return std::make_unique<SidecarEndWatch>(std::move(*opened.handle));
}

Result<std::filesystem::path> default_mihomo_config_path() {
    // The file holds the controller secret: only a folder of the user's own takes it, never a refused one.
    auto folder = own_or_private_temp_folder(roaming_app_data_folder());
    RETURN_IF_ERROR(folder);
    return folder.value() / "mihomo.yaml";
}

std::filesystem::path default_mihomo_executable() { return own_program_parts_folder() / "mihomo"; }

}  // namespace pellora
