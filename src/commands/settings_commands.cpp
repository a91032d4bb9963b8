/*
 * Binds the web UI's settings commands to the settings store, the startup notices, the autostart
 * service and the global shortcut. Each handler takes the command context, the service it needs
 * and, where the command carries arguments, a struct whose fields tuple pairs each argument name
 * with the member it fills. settings_commands registers all nine handlers as Async commands under
 * the names the page sends. Most handlers hand their service's result to reply unchanged. The
 * exceptions are record_usage_event, which answers null once the event is stored, and
 * load_app_config, which answers with ready-made text.
 */
#include "commands/settings_commands.h"

#include "commands/command_definition.h"
#include "config/app_config_json.h"
#include "config/settings_store.h"
#include "shell/autostart_service.h"
#include "shell/global_shortcut.h"
#include "shell/startup_notices.h"

namespace pellora {
namespace {

// Arguments of save_ui_preferences, all four passed through to store_ui_preferences in this order.
struct UiPreferencesArguments {
    AiSiteId currentSite;
    std::vector<AiSiteId> aiOrder;
    double opacity;
    bool darkMode;
    static constexpr auto fields = std::tuple{
        argument("currentSite", &UiPreferencesArguments::currentSite),
        argument("aiOrder", &UiPreferencesArguments::aiOrder),
        argument("opacity", &UiPreferencesArguments::opacity),
        argument("darkMode", &UiPreferencesArguments::darkMode)};
};

// Arguments of record_usage_event; at is taken as a string and passed on as the page sent it.
struct UsageEventArguments {
    AiSiteId siteId;
    std::string at;
    static constexpr auto fields =
        std::tuple{argument("siteId", &UsageEventArguments::siteId), argument("at", &UsageEventArguments::at)};
};

// Shared by set_autostart and set_shortcut_recording, which both take a single enabled flag.
struct EnabledArguments {
    bool enabled;
    static constexpr auto fields = std::tuple{argument("enabled", &EnabledArguments::enabled)};
};

struct ShortcutArguments {
    std::string shortcut;
    static constexpr auto fields = std::tuple{argument("shortcut", &ShortcutArguments::shortcut)};
};

// Written as text straight from the settings: with thousands of nodes stored, a tree of their values would cost
// more than reading config.json.
Result<CommandReply> load_app_config(CommandContext&, SettingsStore& settings) {
    return CommandReply::written(app_config_reply_text(settings.load()));
}

// Notices about files set aside at start, which were found before the page listened.
Result<CommandReply> take_startup_notices(CommandContext&, StartupNotices& notices) {
    return CommandReply(nlohmann::json(notices.take()));
}

Result<CommandReply> save_ui_preferences(CommandContext&, SettingsStore& settings, const UiPreferencesArguments& args) {
    return reply(store_ui_preferences(settings, args.currentSite, args.aiOrder, args.opacity, args.darkMode));
}

Result<CommandReply> mark_first_run_complete(CommandContext&, SettingsStore& settings) {
    return reply(store_first_run_complete(settings));
}

// Only the error of storing is kept; on success the reply is null rather than whatever
// store_usage_event returned.
Result<CommandReply> record_usage_event(CommandContext&, SettingsStore& settings, const UsageEventArguments& args) {
    auto stored = store_usage_event(settings, args.siteId, args.at);
    RETURN_IF_ERROR(stored);
    return CommandReply(nullptr);
}

Result<CommandReply> set_autostart_command(CommandContext&, AutostartService& autostart, const EnabledArguments& args) {
    return reply(autostart.set(args.enabled));
}

// The shortcut service is handed the application handle from the context along with the shortcut
// text exactly as the page sent it.
Result<CommandReply> register_shortcut_command(CommandContext& context, GlobalShortcut& shortcut,
                                               const ShortcutArguments& args) {
    return reply(shortcut.register_shortcut(context.app, args.shortcut));
}

Result<CommandReply> set_shortcut_recording_command(CommandContext& context, GlobalShortcut& shortcut,
                                                    const EnabledArguments& args) {
    return reply(shortcut.set_recording(context.app, args.enabled));
}

Result<CommandReply> clear_shortcut_command(CommandContext& context, GlobalShortcut& shortcut) {
    return reply(shortcut.clear(context.app));
}

}  // namespace

// Each command name is what the page sends; set_autostart and the three shortcut commands map to
// handlers whose names end in _command.
std::vector<CommandDefinition> settings_commands() {
    using enum CommandKind;
    return {
        define_command("load_app_config", Async, load_app_config),
        define_command("take_startup_notices", Async, take_startup_notices),
        define_command("save_ui_preferences", Async, save_ui_preferences),
        define_command("mark_first_run_complete", Async, mark_first_run_complete),
        define_command("record_usage_event", Async, record_usage_event),
        define_command("set_autostart", Async, set_autostart_command),
        define_command("register_shortcut", Async, register_shortcut_command),
        define_command("clear_shortcut", Async, clear_shortcut_command),
        define_command("set_shortcut_recording", Async, set_shortcut_recording_command),
    };
}

}  // namespace pellora
