#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "platform/file_open_watch.h"
#include "platform/result.h"

namespace pellora {

// The end of what a core wrote to its standard output and error, and whether it opened its configuration, kept to
// tell why it ended. Safe from any thread.
class CoreOutput {
public:
    static constexpr std::size_t KEPT_BYTES = 4096;

    void append(std::string_view chunk);
    // Both streams have ended (the core closed them, by its end or otherwise).
    void close();
    // The last line the core wrote that says something, once its streams have ended or `limit` has passed; empty
    // when it wrote none, or bytes that are not text (no message of a core, whose detail would only show as
    // replacement marks). Control characters become blanks.
    std::string last_line(std::chrono::milliseconds limit);
    // Whether that line was bytes that are not UTF-8 text.
    bool last_line_was_not_text();

    // Watches the configuration file the core is started with.
    void watch_configuration(std::shared_ptr<FileOpenWatch> watch);
    // False only when the core was seen never to open its configuration; true when nobody watched.
    bool opened_configuration();

private:
    std::string_view last_line_bytes() const;

    std::mutex mutex_;
    std::condition_variable closed_changed_;
    std::string kept_;
    bool closed_ = false;
    std::shared_ptr<FileOpenWatch> configuration_;
};

// The running core as the runtime handed it out. Releasing it closes our handles and leaves the process running.
class MihomoChild {
public:
    virtual ~MihomoChild() = default;
    virtual std::uint32_t pid() const = 0;
    // What the core writes, where the runtime keeps it.
    virtual std::shared_ptr<CoreOutput> output() const { return nullptr; }
};

// A core process opened for waiting on its end.
class MihomoProcessWatch {
public:
    virtual ~MihomoProcessWatch() = default;
};

// A running core watched for an end nobody asked for. The core is never reaped through it, so its id stays its
// own until a stop has waited for it.
class MihomoEndWatch {
public:
    virtual ~MihomoEndWatch() = default;
    // Blocks for at most `limit`; Exited once the core has ended.
    virtual ProcessWait wait_for_end(std::chrono::milliseconds limit) = 0;
};

// Opening a process by id: a watch, or "no such process any more", or the system's error text.
struct MihomoProcessOpening {
    std::unique_ptr<MihomoProcessWatch> watch;
    bool gone = false;
    std::string error;
};

// What the manager reaches the operating system's processes through. The program's runtime is
// `SidecarMihomoRuntime`; tests put a fake in its place.
class MihomoRuntime {
public:
    virtual ~MihomoRuntime() = default;
    // The full path of mihomo.yaml, fixed at creation.
    virtual const std::filesystem::path& config_path() const = 0;
    // Why mihomo.yaml may not be written where config_path() names (a temporary folder not the user's own).
    virtual Status config_place() const { return {}; }
    // Starts the core with "-f" and `config_path`; the error is a user-facing text.
    virtual Result<std::unique_ptr<MihomoChild>> spawn(const std::filesystem::path& config_path) = 0;
    virtual MihomoProcessOpening open_process(std::uint32_t pid) = 0;
    // Consumes the child whether or not the kill works.
    virtual Status kill(std::unique_ptr<MihomoChild> child) = 0;
    virtual ProcessWait wait(MihomoProcessWatch& watch, std::chrono::milliseconds limit) = 0;
    // A watch on the end of a child just spawned, or none where the runtime cannot watch (the core's end is then
    // only seen when it is stopped).
    virtual std::unique_ptr<MihomoEndWatch> watch_end(const MihomoChild&) { return nullptr; }
    // The user-facing text when the core's executable is not there at all, else none.
    virtual std::optional<std::string> missing_core() const { return std::nullopt; }
};

// The occupant of the manager's process slot: a running child, or the id of a stopped child whose end was not
// seen yet.
struct MihomoProcess {
    std::optional<std::uint32_t> pending_exit_pid;
    std::unique_ptr<MihomoChild> child;
};

// Kills the record's child and waits up to 5000 ms for its end, then waits for an earlier stopped child whose
// end was not seen. On failure the id stays in `pending_exit_pid` and the error text is returned.
Status kill_and_wait(MihomoRuntime& runtime, MihomoProcess& process);

// The core beside our own executable, started without a shell through the child-process runner; its output is
// read, and only its end is kept (CoreOutput).
class SidecarMihomoRuntime final : public MihomoRuntime {
public:
    // A refused configuration path is kept as its refusal: no configuration is written and no core starts.
    SidecarMihomoRuntime(Result<std::filesystem::path> config_path, std::filesystem::path core_executable);

    const std::filesystem::path& config_path() const override { return config_path_; }
    Status config_place() const override { return config_refusal_; }
    Result<std::unique_ptr<MihomoChild>> spawn(const std::filesystem::path& config_path) override;
    MihomoProcessOpening open_process(std::uint32_t pid) override;
    Status kill(std::unique_ptr<MihomoChild> child) override;
    ProcessWait wait(MihomoProcessWatch& watch, std::chrono::milliseconds limit) override;
    std::unique_ptr<MihomoEndWatch> watch_end(const MihomoChild& child) override;
    std::optional<std::string> missing_core() const override;

private:
    std::filesystem::path config_path_;
    Status config_refusal_;
    std::filesystem::path core_executable_;
};

// mihomo.yaml beside config.json, else in a private "Pellora" folder under the temporary folder; refused when
// that folder is not the user's own.
Result<std::filesystem::path> default_mihomo_config_path();
// "mihomo" in the program's parts folder (platform/program_layout.h).
std::filesystem::path default_mihomo_executable();

}  // namespace pellora
