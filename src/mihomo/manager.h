#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mihomo/operation_lock.h"
#include "mihomo/controller.h"
#include "mihomo/process.h"
#include "mihomo/route.h"
#include "platform/result.h"

namespace pellora {

// Why no core serves, where the cause asks for its own help: the page offers each its own way out.
enum class ProxyFailure {
    None,           // no failure, or one the message alone explains (a node that does not answer, say)
    CoreMissing,    // the core's executable is not beside the program, or is no working core: only a new installation
                    // helps
    ConfigRefused,  // the core ended while starting, almost always over its configuration
    CoreEnded,      // the core ended unasked and is being started again by itself
    CoreGaveUp,     // the core ended unasked too often in a row: no more starts by itself
};

// "coreMissing", "configRefused", "coreEnded", "coreGaveUp"; empty for None.
std::string_view proxy_failure_name(ProxyFailure failure);

// The proxy core's state as the web UI sees it.
struct ProxyStatus {
    bool running = false;
    bool proxy_available = false;
    std::optional<std::uint16_t> proxy_port;
    std::optional<std::uint16_t> controller_port;
    std::optional<std::string> current_node;
    std::optional<std::string> message;
    ProxyFailure failure = ProxyFailure::None;

    bool operator==(const ProxyStatus&) const = default;
};

// {"running", "proxyAvailable", "proxyPort", "controllerPort", "currentNode", "message", "failure"} in this order,
// absent values (and no failure) as null. Ordered JSON only: a plain nlohmann::json would sort the keys.
void to_json(nlohmann::ordered_json& json, const ProxyStatus& status);

// The status message of a core that ended without being asked to.
inline constexpr std::string_view CORE_ENDED_TEXT = "代理核心已意外退出，正在自动重新启动";

// The status message of a core that ended while it was being started: almost always a configuration it refused.
// Nothing in the program takes a subscription address, so it names the steps a user really has.
inline constexpr std::string_view CORE_ENDED_AT_START_TEXT =
    "代理核心没有接受当前的代理配置，启动后立即退出。请点击“更新代理节点”重新获取节点；仍然失败时，请联系订阅提供方";
// The status message of a core that ended at start without reading its configuration, or that wrote what is not
// text: the executable is not a working core, and nothing but a new copy of it helps.
inline constexpr std::string_view CORE_BROKEN_TEXT =
    "代理核心程序已损坏或不是适用于本机的版本，启动后立即退出，需要代理的网站暂时无法打开，其他网站不受影响。请重新安装"
    " "
    "Pellora 以恢复代理核心，更新代理节点无法解决此问题";
// What precedes the core's own last line after that message (shown as details under it).
inline constexpr std::string_view CORE_REASON_MARK = "。详细信息：";

// How long `start_with_route` waits for the core's local proxy port.
inline constexpr std::chrono::milliseconds PROXY_PORT_WAIT{4000};

// The manager's time limits. The program keeps the defaults; tests shorten them, so that a core that never opens
// its port or a controller that never answers costs them a moment instead of the full limit.
struct MihomoManagerOptions {
    // How long `start_with_route` waits for the core's local proxy port.
    std::chrono::milliseconds proxy_port_wait = PROXY_PORT_WAIT;
    // The total limit of each request to the running core's controller (see `CONTROLLER_TIME_LIMIT`).
    std::chrono::milliseconds controller_time_limit = CONTROLLER_TIME_LIMIT;
};

// How long a start waits for the core's local proxy port with a configuration of `config_bytes`: a core reads
// thousands of nodes for seconds longer than ten, so the wait grows with the configuration, within a bound.
std::chrono::milliseconds proxy_port_wait_for(std::chrono::milliseconds base, std::size_t config_bytes);

// True once 127.0.0.1:`port` accepts a TCP connection within `budget`. Blocks the calling thread.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds budget);

// The one owner of the proxy core process. A lifecycle lock makes each start (stop, spawn, record) and each stop
// one step; under it, four short locks (process slot, last configuration text, current route, status), never two
// held at once and never across a wait, so questions about the state answer at once. Every member is safe from
// any thread; starts and stops block the caller: a stop can take up to two waits of 5000 ms, `start_with_route`
// up to the port wait more (4 s by default). Each core it starts is watched on a thread of its own: a core that ends without
// being asked to leaves the slot, the status turns not running and not available, and the listener is told.
class MihomoManager {
public:
    // Every request it and the proxy service make registers with `transfers`, which must outlive the manager.
    MihomoManager(std::unique_ptr<MihomoRuntime> runtime, TransferRegistry& transfers,
                  MihomoManagerOptions options = {});
    // Stops the core, as `stop_process` does.
    ~MihomoManager();
    MihomoManager(const MihomoManager&) = delete;
    MihomoManager& operator=(const MihomoManager&) = delete;

    const std::filesystem::path& config_path() const { return runtime_->config_path(); }
    const MihomoManagerOptions& options() const { return options_; }
    // A client for the running core's controller, with the manager's controller limit.
    Result<HttpClient> controller_client() const {
        return controller_http_client(transfers_, options_.controller_time_limit);
    }
    // Where the requests for this core (controller, probes, subscriptions) register, so quitting stops them.
    TransferRegistry& transfers() const { return transfers_; }

    // The order of the changes to this core: the proxy service's and the update install's.
    ProxyOperations& operations() { return operations_; }

    // Called on the watching thread with the status that follows a core's end nobody asked for; never while a
    // start or a stop is under way. Set it before the first start.
    void set_unasked_end_listener(std::function<void(const ProxyStatus&)> listener);
    // Called on the starting thread each time a core has been spawned, before the start returns. Set it before
    // the first start.
    void set_start_listener(std::function<void()> listener);

    // True while the slot holds a core (running, or stopped with its end still awaited); asks the system nothing.
    bool is_process_alive() const;
    std::optional<std::string> current_config_text() const;
    std::optional<MihomoRoute> current_route() const;
    ProxyStatus status_snapshot() const;

    // Writes mihomo.yaml (0600, in a 0700 folder made with its parents), replacing any old content.
    Status write_config_file(const std::string& text) const;

    // Writes the file, stops the old core, spawns the new one. A spawn failure lands in the status too.
    Status start_process(const std::string& text);
    // Kills the core and waits for its end; on failure the process stays in the slot and the status is untouched.
    Status stop_process();

    // The changes of route and status, each one whole step (the proxy service strings them together):

    // Installs the plan's route, starts the core (a second try at once after a failure) and waits for its proxy
    // port while the core runs. A core that ends meanwhile is reported at once, with its last line of output, and
    // not as an unasked end. Never fails: the outcome is in the returned status.
    ProxyStatus start_with_route(const MihomoLaunchPlan& plan);
    // The running core was switched to the plan's node without a restart: the route and the status follow the
    // plan, then mihomo.yaml is rewritten and remembered so that a later start uses that node. A failed write is
    // returned; the route has switched all the same, as the core already serves the node.
    Status switch_route(const MihomoLaunchPlan& plan);
    // The plan's node answered through the core: the route is the plan's, the flags follow the process slot and
    // the message is cleared. Returns the new status.
    ProxyStatus confirm_route(const MihomoLaunchPlan& plan);
    // The core cannot be used: not available, running as the process slot says, with the message.
    ProxyStatus report_unavailable(const std::string& message);
    // The core cannot be used and counts as not running, with the message and its cause.
    ProxyStatus report_stopped(const std::string& message, ProxyFailure failure = ProxyFailure::None);

private:
    struct CoreWatch;

    Status stop_process_locked();
    // Runs on the watching thread until the watched core ends or is stopped.
    void watch_core(const std::shared_ptr<CoreWatch>& watch);
    void take_unasked_end(const CoreWatch& watch);
    // Whether the slot's core still runs and was not seen to end; one step of the lifecycle.
    bool end_awaited_by_start(bool awaited);
    void set_route(const MihomoLaunchPlan& plan);
    void set_failure(const std::string& message, ProxyFailure failure = ProxyFailure::None);
    // `write_config_file`, then keeps the text as the last configuration; the running core is not restarted.
    Status write_and_remember_config(const std::string& text);

    const std::unique_ptr<MihomoRuntime> runtime_;
    ProxyOperations operations_;
    TransferRegistry& transfers_;
    const MihomoManagerOptions options_;

    std::mutex lifecycle_mutex_;
    // Under the lifecycle lock: the watch of the core in the slot, and every watching thread not yet joined.
    std::shared_ptr<CoreWatch> current_watch_;
    std::vector<std::pair<std::thread, std::shared_ptr<CoreWatch>>> watchers_;
    // While `start_with_route` waits for the port: an end of the core is the start's to report.
    bool start_awaits_port_ = false;
    // What the core last spawned writes.
    std::shared_ptr<CoreOutput> started_output_;

    std::mutex listener_mutex_;
    std::function<void(const ProxyStatus&)> unasked_end_listener_;
    std::function<void()> start_listener_;

    mutable std::mutex process_mutex_;
    std::optional<MihomoProcess> process_;

    mutable std::mutex config_mutex_;
    std::optional<std::string> config_text_;

    mutable std::mutex route_mutex_;
    std::optional<MihomoRoute> route_;

    mutable std::mutex status_mutex_;
    ProxyStatus status_;
};

// The program's manager: mihomo.yaml beside config.json, the core "mihomo" beside our own executable.
std::shared_ptr<MihomoManager> create_mihomo_manager(TransferRegistry& transfers);
// The same with another core executable and time limits (tests start the stand-in core this way).
std::shared_ptr<MihomoManager> create_mihomo_manager(TransferRegistry& transfers, std::filesystem::path core_executable,
                                                     MihomoManagerOptions options = {});

}  // namespace pellora
