#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/command_context.h"
#include "platform/result.h"

namespace pellora {

// Answers one call; safe to call from any thread exactly once.
using ReplyFunction = std::function<void(Result<CommandReply>)>;

// Hands each call of the web UI to its command: checks the name and the arguments against the fixed table,
// runs async commands on the worker pool and sync ones inline, and answers with the value or the error text.
class CommandDispatcher {
public:
    CommandDispatcher(AppHandle& app, AppState& state);

    // Gives a command its body; commands without one answer that they are not available yet.
    void set_body(std::string_view name, CommandBody body);

    // False for an unknown name (the caller then answers "Command <name> not found"), true otherwise.
    // Called on the main thread.
    bool invoke(std::string_view name, const nlohmann::json& args, ReplyFunction reply);

private:
    Result<CommandReply> run(std::string_view name, const nlohmann::json& args);

    AppHandle& app_;
    AppState& state_;
    std::map<std::string, CommandBody, std::less<>> bodies_;
};

inline constexpr const char* not_available_text = "此功能暂不可用";
// The answer to an async command that arrives while the program is ending.
inline constexpr const char* shutting_down_text = "程序正在退出";

}  // namespace pellora
