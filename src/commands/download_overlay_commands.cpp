/*
 * Binds the two download-overlay commands of AI pages to DownloadCards state: one plays the
 * download animation and the other shows the download-complete card. Each reads its JSON
 * arguments, passes the application and the relevant text fields to the cards, and answers the
 * outcome through reply. Both are registered Async.
 */
#include "commands/download_overlay_commands.h"

#include "ai_webviews/download_overlay.h"
#include "commands/command_definition.h"

namespace pellora {
namespace {

// The bounds are required of the web UI but not used: the overlay places itself inside the page.
struct AnimationArguments {
    // label and accent are the only members passed on. x, y, width and height must still read
    // successfully, or the call fails before the body runs.
    std::string label, accent;
    double x, y, width, height;
    static constexpr auto fields =
        std::tuple{argument("label", &AnimationArguments::label), argument("accent", &AnimationArguments::accent),
                   argument("x", &AnimationArguments::x),         argument("y", &AnimationArguments::y),
                   argument("width", &AnimationArguments::width), argument("height", &AnimationArguments::height)};
};

// As with the animation, the four bounds are read but dropped. id, fileName and darkMode are the
// extra values that reach the card.
struct NoticeArguments {
    std::string label, id, fileName, accent;
    bool darkMode;
    double x, y, width, height;
    static constexpr auto fields = std::tuple{argument("label", &NoticeArguments::label),
                                              argument("id", &NoticeArguments::id),
                                              argument("fileName", &NoticeArguments::fileName),
                                              argument("accent", &NoticeArguments::accent),
                                              argument("darkMode", &NoticeArguments::darkMode),
                                              argument("x", &NoticeArguments::x),
                                              argument("y", &NoticeArguments::y),
                                              argument("width", &NoticeArguments::width),
                                              argument("height", &NoticeArguments::height)};
};

// reply answers null when the card call reports only success, and otherwise the value as JSON. An
// error is passed through unchanged.
Result<CommandReply> play_animation(CommandContext& context, DownloadCards& cards, const AnimationArguments& args) {
    return reply(cards.play_download_animation(context.app, args.label, args.accent));
}

// Passes the arguments in the order the card method takes them: label, id, file name, accent, then
// the dark-mode flag.
Result<CommandReply> show_notice(CommandContext& context, DownloadCards& cards, const NoticeArguments& args) {
    return reply(cards.show_download_complete_notice(context.app, args.label, args.id, args.fileName, args.accent,
                                                     args.darkMode));
}

}  // namespace

// Both names are checked against the web UI's command list as they are compiled, through
// CommandName.
std::vector<CommandDefinition> download_overlay_commands() {
    return {
        define_command("play_ai_webview_download_animation", CommandKind::Async, play_animation),
        define_command("show_ai_webview_download_complete_notice", CommandKind::Async, show_notice),
    };
}

}  // namespace pellora
