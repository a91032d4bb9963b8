/*
 * Registers save_startup_frame, an Async command that takes one html argument, passes it to
 * StartupFrames::keep and answers with that call's result through reply.
 */
#include "commands/startup_frame_commands.h"

#include "commands/command_definition.h"
#include "shell/startup_frame.h"

namespace pellora {
namespace {

struct FrameArguments {
    std::string html;
    static constexpr auto fields = std::tuple{argument("html", &FrameArguments::html)};
};

Result<CommandReply> save_startup_frame(CommandContext&, StartupFrames& frames, const FrameArguments& args) {
    return reply(frames.keep(args.html));
}

}  // namespace

std::vector<CommandDefinition> startup_frame_commands() {
    return {define_command("save_startup_frame", CommandKind::Async, save_startup_frame)};
}

}  // namespace pellora
