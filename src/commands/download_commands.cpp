/*
 * Binds the web UI's download commands to the download manager. Each body takes DownloadManager as
 * injected state, and those that act on one entry read an id (and, for a start, a file name) from
 * the JSON arguments. Commands that change the list answer the whole list as JSON. Open and reveal
 * answer once the desktop step has finished. start_pending looks its state up by hand because it
 * also passes on a proxy source that may not be registered.
 */
#include "commands/download_commands.h"

#include "commands/command_definition.h"
#include "downloads/download_hand_over.h"
#include "downloads/download_manager.h"
#include "downloads/download_proxy_source.h"
#include "downloads/download_task.h"

namespace pellora {
namespace {

using enum CommandKind;
using Reply = Result<CommandReply>;

struct IdArguments {
    std::string id;
    // `fields` ties the JSON key "id" to the member. If reading fails, the call ends with that
    // error before the body runs.
    static constexpr auto fields = std::tuple{argument("id", &IdArguments::id)};
};

struct StartArguments {
    std::string id;
    std::string fileName;
    static constexpr auto fields =
        std::tuple{argument("id", &StartArguments::id), argument("fileName", &StartArguments::fileName)};
};

Reply get_download_items(CommandContext&, DownloadManager& manager) {
    return CommandReply(download_list_json(manager.items()));
}

// remove_download_record answers the list left after the removal, which is sent back whole; its
// error is passed on as it is.
Reply remove_download_item(CommandContext&, DownloadManager& manager, const IdArguments& args) {
    auto list = manager.remove_download_record(args.id);
    RETURN_IF_ERROR(list);
    return CommandReply(download_list_json(list.value()));
}

// Like removal, this answers the remaining list, so the page can draw it straight from the reply.
Reply clear_finished_downloads(CommandContext&, DownloadManager& manager) {
    auto list = manager.clear_finished_records();
    RETURN_IF_ERROR(list);
    return CommandReply(download_list_json(list.value()));
}

// Only signals the cancel; reply passes an error through unchanged and otherwise answers the value
// as JSON.
Reply cancel_download(CommandContext&, DownloadManager& manager, const IdArguments& args) {
    return reply(manager.signal_download_cancel(args.id));
}

// Discarding has no outcome to report, so this command answers null in every case.
Reply dismiss_pending_download(CommandContext&, DownloadManager& manager, const IdArguments& args) {
    manager.discard_pending_download(args.id);
    return CommandReply(nullptr);
}

Reply open_download_file(CommandContext&, DownloadManager& manager, const IdArguments& args) {
    return reply(open_downloaded_file_and_wait(manager, args.id));
}

Reply show_download_in_folder(CommandContext&, DownloadManager& manager, const IdArguments& args) {
    return reply(reveal_download_folder_and_wait(manager, args.id));
}

// The manager is required, and a missing one is reported under the listed command name
// "start_pending_download". The proxy source is passed on even when it is unregistered, as an
// empty pointer.
Reply start_pending(CommandContext& context, const StartArguments& args) {
    auto manager = context.state.find<DownloadManager>();
    if (!manager) return state_not_managed<DownloadManager>("start_pending_download");
    auto item =
        start_pending_download(context.app, manager, context.state.find<DownloadProxySource>(), args.id, args.fileName);
    RETURN_IF_ERROR(item);
    return CommandReply(download_item_json(item.value()));
}

}  // namespace

// start_pending_download is also registered Async, in addition to the four named below. Sync
// commands are the cheap ones that touch only the manager's state.
std::vector<CommandDefinition> download_commands() {
    // The four that save the history or wait for the desktop run on a worker, so the window never waits for the
    // disk or a file manager.
    return {
        define_command("get_download_items", Sync, get_download_items),
        define_command("start_pending_download", Async, start_pending),
        define_command("dismiss_pending_download", Sync, dismiss_pending_download),
        define_command("cancel_download", Sync, cancel_download),
        define_command("remove_download_item", Async, remove_download_item),
        define_command("clear_finished_downloads", Async, clear_finished_downloads),
        define_command("open_download_file", Async, open_download_file),
        define_command("show_download_in_folder", Async, show_download_in_folder),
    };
}

}  // namespace pellora
