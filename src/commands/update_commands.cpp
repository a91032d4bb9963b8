/*
 * Binds four Async update commands to the application's UpdateService, each handler making one
 * call and returning its result through reply. Only download and install take the application
 * handle from the context; check and the cached-update query need nothing but the service. None of
 * them takes arguments from the page.
 */
#include "commands/update_commands.h"

#include "commands/command_definition.h"
#include "updates/update_service.h"

namespace pellora {
namespace {

Result<CommandReply> check_app_update(CommandContext&, UpdateService& updates) { return reply(updates.check()); }

Result<CommandReply> download_app_update(CommandContext& context, UpdateService& updates) {
    return reply(updates.download(context.app));
}

Result<CommandReply> get_cached_app_update(CommandContext&, UpdateService& updates) {
    return reply(updates.cached_update());
}

Result<CommandReply> install_cached_app_update(CommandContext& context, UpdateService& updates) {
    return reply(updates.install_cached(context.app));
}

}  // namespace

std::vector<CommandDefinition> update_commands() {
    using enum CommandKind;
    return {
        define_command("check_app_update", Async, check_app_update),
        define_command("download_app_update", Async, download_app_update),
        define_command("get_cached_app_update", Async, get_cached_app_update),
        define_command("install_cached_app_update", Async, install_cached_app_update),
    };
}

}  // namespace pellora
