#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_context.h"
#include "platform/error_texts.h"
#include "platform/result.h"
#include "platform/worker_pool.h"

namespace pellora {

// Answers one call; safe to call from any thread exactly once.
using ReplyFunction = std::function<void(Result<CommandReply>)>;

// Hands each call of the web UI to its command: matches the name exactly, runs async commands on the worker
// pool and sync ones inline, and answers with the value or the error text.
class CommandDispatcher {
public:
    // Async commands run on `workers`, which must outlive the dispatcher.
    CommandDispatcher(AppHandle& app, AppState& state, WorkerPool& workers, std::vector<CommandDefinition> commands);

    // False for an unknown name (the caller then answers "Command <name> not found"), true otherwise.
    // Called on the main thread.
    bool invoke(std::string_view name, const nlohmann::json& args, const ReplyFunction& reply);

    // Replaces the body of a command that exists; false for any other name. Tests use it to stand in for a body.
    bool replace_body(std::string_view name,
                      std::function<Result<CommandReply>(CommandContext&, const nlohmann::json& args)> run);

    // From now on every call is answered "程序正在退出" at once: the objects the commands use are about to go.
    // Safe from any thread.
    void close() { closed_ = true; }

    // The names of every command, in the order they were given.
    std::vector<std::string_view> names() const;

private:
    Result<CommandReply> run(const CommandDefinition& command, const nlohmann::json& args);

    std::atomic<bool> closed_ = false;
    AppHandle& app_;
    AppState& state_;
    WorkerPool& workers_;
    std::vector<CommandDefinition> commands_;
    std::map<std::string_view, std::size_t, std::less<>> by_name_;
};

}  // namespace pellora
