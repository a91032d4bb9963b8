/*
 * Routes each named call from the page to its command definition. The constructor indexes the
 * definitions by name, `invoke` answers sync commands inline and queues async ones on the worker
 * pool, and `run` turns an exception thrown by a body into an error reply. After `close`, every
 * known name gets the shutting-down text instead of running.
 */
#include "app/command_dispatcher.h"

#include <cassert>

#include "platform/worker_pool.h"

namespace pellora {

CommandDispatcher::CommandDispatcher(AppHandle& app, AppState& state, WorkerPool& workers,
                                     std::vector<CommandDefinition> commands)
    : app_(app), state_(state), workers_(workers), commands_(std::move(commands)) {
    // The map stores indexes into `commands_`, so `replace_body` can swap a body without touching
    // the map.
    for (std::size_t index = 0; index < commands_.size(); ++index) {
        // For a repeated name `emplace` keeps the first definition; only debug builds stop on it
        // through the assert.
        [[maybe_unused]] bool added = by_name_.emplace(commands_[index].name, index).second;
        assert(added && "a command is defined twice");
    }
}

bool CommandDispatcher::invoke(std::string_view name, const nlohmann::json& args, const ReplyFunction& reply) {
    auto found = by_name_.find(name);
    if (found == by_name_.end()) return false;
    const CommandDefinition& command = commands_[found->second];
    // Checked after the lookup, so an unknown name still returns false while closing.
    if (closed_) {
        reply(Error{shutting_down_text});
        return true;
    }
    if (command.kind == CommandKind::Sync) {
        reply(run(command, args));
        return true;
    }
    // `command` is captured by reference because it lives in `commands_` as long as the dispatcher
    // does; `args` and `reply` are copied since the caller's may be gone when a worker runs. A
    // refused submit is answered at once on the calling thread.
    if (!workers_.submit([this, &command, args, reply] { reply(run(command, args)); }))
        reply(Error{shutting_down_text});
    return true;
}

bool CommandDispatcher::replace_body(
    std::string_view name, std::function<Result<CommandReply>(CommandContext&, const nlohmann::json& args)> run) {
    auto found = by_name_.find(name);
    if (found == by_name_.end()) return false;
    commands_[found->second].run = std::move(run);
    return true;
}

std::vector<std::string_view> CommandDispatcher::names() const {
    std::vector<std::string_view> names;
    for (const auto& command : commands_) names.push_back(command.name);
    return names;
}

Result<CommandReply> CommandDispatcher::run(const CommandDefinition& command, const nlohmann::json& args) {
    CommandContext context{app_, state_};
    try {
        return command.run(context, args);
    } catch (const std::exception& failure) {
        // A library that throws must not take the program down with it; the UI shows the text.
        return Error{failure.what()};
    }
}

}  // namespace pellora
