#include "app/command_dispatcher.h"

#include "app/command_table.h"
#include "platform/worker_pool.h"

namespace pellora {
namespace {

// The framework's text for injected state that the setup step has not registered.
Error state_not_managed(std::string_view command) {
    return Error{"state not managed for field `manager` on command `" + std::string(command) +
                 "`. You must call `.manage()` before using this command"};
}

}  // namespace

CommandDispatcher::CommandDispatcher(AppHandle& app, AppState& state) : app_(app), state_(state) {}

void CommandDispatcher::set_body(std::string_view name, CommandBody body) {
    bodies_[std::string(name)] = std::move(body);
}

bool CommandDispatcher::invoke(std::string_view name, const nlohmann::json& args, ReplyFunction reply) {
    const CommandSpec* command = find_command(name);
    if (command == nullptr) return false;
    if (command->kind == CommandKind::Sync) {
        reply(run(name, args));
        return true;
    }
    if (!worker_pool().submit([this, name = std::string(name), args, reply] { reply(run(name, args)); }))
        reply(Error{shutting_down_text});
    return true;
}

Result<CommandReply> CommandDispatcher::run(std::string_view name, const nlohmann::json& args) {
    const CommandSpec& command = *find_command(name);
    auto body = bodies_.find(name);
    if (body == bodies_.end()) return Error{not_available_text};
    if ((command.injected & InjectMihomo) && !state_.mihomo) return state_not_managed(name);
    if ((command.injected & InjectDownloads) && !state_.downloads) return state_not_managed(name);
    auto checked = check_arguments(command, args);
    if (!checked) return std::move(checked).take_error();
    CommandContext context{app_, state_, checked.value()};
    try {
        return body->second(context);
    } catch (const std::exception& failure) {
        // A library that throws must not take the program down with it; the UI shows the text.
        return Error{failure.what()};
    }
}

}  // namespace pellora
