/*
 * Defines the web UI's commands for the AI site views and hands them to the dispatcher. Each
 * command pairs an arguments struct, whose `fields` list tells read_arguments which JSON keys to
 * read, with a body that forwards to the view host or to a lifecycle helper. Parameters such as
 * AiViewState and DownloadCards are registered state, received by naming their type. Bodies that
 * act on one view go through with_views, which answers view_unavailable_text when the app has no
 * host. Listing views and setting the colour scheme work without a host.
 */
#include "commands/ai_view_commands.h"

#include "ai_webviews/ai_view_geometry.h"
#include "ai_webviews/ai_view_labels.h"
#include "ai_webviews/ai_view_lifecycle.h"
#include "ai_webviews/ai_view_page_hooks.h"
#include "ai_webviews/ai_view_request.h"
#include "ai_webviews/download_overlay.h"
#include "ai_webviews/view_switching.h"
#include "commands/command_definition.h"
#include "downloads/download_manager.h"
#include "platform/error_texts.h"
#include "platform/main_thread.h"

namespace pellora {
namespace {

using Reply = Result<CommandReply>;

// The whole request object is read by the CreateAiWebviewRequest reader.
struct CreateArguments {
    CreateAiWebviewRequest request;
    static constexpr auto fields = std::tuple{argument("request", &CreateArguments::request)};
};

struct LabelArguments {
    std::string label;
    static constexpr auto fields = std::tuple{argument("label", &LabelArguments::label)};
};

struct LabelBoundsArguments {
    std::string label;
    double x, y, width, height;
    static constexpr auto fields = std::tuple{
        argument("label", &LabelBoundsArguments::label), argument("x", &LabelBoundsArguments::x),
        argument("y", &LabelBoundsArguments::y), argument("width", &LabelBoundsArguments::width),
        argument("height", &LabelBoundsArguments::height)};
    // Bounds pass through normalized_view_bounds before the host sees them.
    ViewBounds bounds() const { return normalized_view_bounds({x, y, width, height}); }
};

struct SwitchArguments {
    std::string previousLabel, nextLabel;
    double x, y, width, height;
    static constexpr auto fields = std::tuple{
        argument("previousLabel", &SwitchArguments::previousLabel), argument("nextLabel", &SwitchArguments::nextLabel),
        argument("x", &SwitchArguments::x), argument("y", &SwitchArguments::y),
        argument("width", &SwitchArguments::width), argument("height", &SwitchArguments::height)};
    // The normalized bounds are the ones the next view gets in the switch.
    ViewBounds bounds() const { return normalized_view_bounds({x, y, width, height}); }
};

struct ZoomArguments {
    std::string label;
    // Raw value; set_webview_zoom clamps it before use.
    double scaleFactor;
    static constexpr auto fields =
        std::tuple{argument("label", &ZoomArguments::label), argument("scaleFactor", &ZoomArguments::scaleFactor)};
};

struct ColorSchemeArguments {
    WebviewColorScheme colorScheme;
    static constexpr auto fields = std::tuple{argument("colorScheme", &ColorSchemeArguments::colorScheme)};
};

struct ClearDataArguments {
    std::string label;
    // A missing or null proxyUrl key leaves this empty instead of failing the read.
    std::optional<std::string> proxyUrl;
    static constexpr auto fields = std::tuple{argument("label", &ClearDataArguments::label),
                                              argument("proxyUrl", &ClearDataArguments::proxyUrl)};
};

// Runs `body` with the host of the views; without one, every command about a view answers the same error.
template <class Body>
Reply with_views(CommandContext& context, Body body) {
    AiViewHost* host = context.app.ai_views();
    if (host == nullptr) return Error{view_unavailable_text};
    // reply wraps whatever result the body answers, so a host error reaches the UI as the
    // command's error.
    return reply(body(*host));
}

Reply create_webview(CommandContext& context, AiViewState& views, const CreateArguments& args) {
    // AppState::find answers nullptr when no DownloadManager was registered, and that null is
    // passed on as it is.
    return reply(create_ai_webview(context.app, views, args.request, context.state.find<DownloadManager>()));
}

Reply layout_webview(CommandContext& context, const LabelBoundsArguments& args) {
    return with_views(context, [&](AiViewHost& host) { return host.set_view_bounds(args.label, args.bounds()); });
}

Reply show_webview(CommandContext& context, const LabelArguments& args) {
    return with_views(context, [&](AiViewHost& host) { return host.show_view(args.label); });
}

Reply hide_webview(CommandContext& context, const LabelArguments& args) {
    return with_views(context, [&](AiViewHost& host) { return hide_ai_webview(host, args.label); });
}

Reply switch_webview(CommandContext& context, const SwitchArguments& args) {
    return with_views(context, [&](AiViewHost& host) {
        return switch_ai_webview(host, args.previousLabel, args.nextLabel, args.bounds());
    });
}

Reply focus_webview(CommandContext& context, const LabelArguments& args) {
    return with_views(context, [&](AiViewHost& host) { return host.focus_view(args.label); });
}

Reply reload_webview(CommandContext& context, const LabelArguments& args) {
    return with_views(context, [&](AiViewHost& host) { return host.reload_view(args.label); });
}

Reply close_webview(CommandContext& context, DownloadCards& cards, const LabelArguments& args) {
    // Download feedback for the label is removed first. This happens even when no host exists and
    // the close then fails.
    cards.remove_download_feedback(context.app, args.label);
    return with_views(context, [&](AiViewHost& host) { return host.close_view(args.label); });
}

Reply close_all_webviews(CommandContext& context, DownloadCards& cards) {
    return reply(close_ai_views_stopping_at_failure(context.app, cards));
}

Reply park_all_webviews(CommandContext& context, DownloadCards& cards) {
    return reply(park_all_ai_webviews(context.app, cards));
}

Reply set_webview_zoom(CommandContext& context, const ZoomArguments& args) {
    // Clamping happens before the host is looked up, so the host only ever sees the clamped
    // factor.
    const double factor = clamp_zoom_factor(args.scaleFactor);
    return with_views(context, [&](AiViewHost& host) { return host.set_view_zoom(args.label, factor); });
}

Reply get_webview_url(CommandContext& context, const LabelArguments& args) {
    return with_views(context, [&](AiViewHost& host) { return host.view_url(args.label); });
}

// The site views that exist now, and whether each has finished a load: a page of the window that was loaded again
// takes them over as they are.
Reply list_webviews(CommandContext& context, AiViewState& views) {
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    // Without a host the reply is an empty array, not an error. Only labels that pass
    // is_ai_view_label are listed.
    if (AiViewHost* host = context.app.ai_views()) {
        for (const auto& label : host->view_labels()) {
            if (is_ai_view_label(label)) listed.push_back({{"label", label}, {"loaded", views.has_loaded(label)}});
        }
    }
    return CommandReply(std::move(listed));
}

Reply set_webview_color_scheme(CommandContext& context, AiViewState& views, const ColorSchemeArguments& args) {
    // The host pointer may be null here and goes to the state as it is. The reply is always null.
    views.apply_color_scheme_to_all(context.app.ai_views(), args.colorScheme);
    return CommandReply(nullptr);
}

Reply clear_webview_data(CommandContext& context, const ClearDataArguments& args) {
    return reply(clear_ai_webview_data(context.app, args.label, args.proxyUrl));
}

}  // namespace

std::vector<CommandDefinition> ai_view_commands() {
    using enum CommandKind;
    // Every command is Async. Each name string is what the web UI calls.
    return {
        define_command("create_ai_webview", Async, create_webview),
        define_command("layout_ai_webview", Async, layout_webview),
        define_command("show_ai_webview", Async, show_webview),
        define_command("hide_ai_webview", Async, hide_webview),
        define_command("switch_ai_webview", Async, switch_webview),
        define_command("focus_ai_webview", Async, focus_webview),
        define_command("reload_ai_webview", Async, reload_webview),
        define_command("close_ai_webview", Async, close_webview),
        define_command("close_all_ai_webviews", Async, close_all_webviews),
        define_command("park_all_ai_webviews", Async, park_all_webviews),
        define_command("set_ai_webview_zoom", Async, set_webview_zoom),
        define_command("get_ai_webview_url", Async, get_webview_url),
        define_command("list_ai_webviews", Async, list_webviews),
        define_command("set_ai_webview_color_scheme", Async, set_webview_color_scheme),
        define_command("clear_ai_webview_data", Async, clear_webview_data),
    };
}

}  // namespace pellora
