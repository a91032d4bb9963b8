#include "commands/ai_view_commands.h"

#include "ai_webviews/ai_view_geometry.h"
#include "ai_webviews/ai_view_labels.h"
#include "ai_webviews/ai_view_lifecycle.h"
#include "ai_webviews/ai_view_page_hooks.h"
#include "ai_webviews/ai_view_request.h"
#include "ai_webviews/download_overlay.h"
#include "commands/command_definition.h"
#include "downloads/download_manager.h"
#include "platform/error_texts.h"
#include "platform/main_thread.h"

namespace pellora {
namespace {

using Reply = Result<CommandReply>;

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
    ViewBounds bounds() const { return normalized_view_bounds({x, y, width, height}); }
};

struct SwitchArguments {
    std::string previousLabel, nextLabel;
    double x, y, width, height;
    static constexpr auto fields = std::tuple{
        argument("previousLabel", &SwitchArguments::previousLabel), argument("nextLabel", &SwitchArguments::nextLabel),
        argument("x", &SwitchArguments::x), argument("y", &SwitchArguments::y),
        argument("width", &SwitchArguments::width), argument("height", &SwitchArguments::height)};
    ViewBounds bounds() const { return normalized_view_bounds({x, y, width, height}); }
};

struct ZoomArguments {
    std::string label;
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
    std::optional<std::string> proxyUrl;
    static constexpr auto fields = std::tuple{argument("label", &ClearDataArguments::label),
                                              argument("proxyUrl", &ClearDataArguments::proxyUrl)};
};

// The host of the views, or the answer for a view that cannot exist.
Result<AiViewHost*> views_of(CommandContext& context) {
    AiViewHost* host = context.app.ai_views();
    if (host == nullptr) return Error{view_unavailable_text};
    return host;
}

Reply create_webview(CommandContext& context, AiViewState& views, const CreateArguments& args) {
    return reply(create_ai_webview(context.app, views, args.request, context.state.find<DownloadManager>()));
}

Reply layout_webview(CommandContext& context, const LabelBoundsArguments& args) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    return reply(host.value()->set_view_bounds(args.label, args.bounds()));
}

Reply show_webview(CommandContext& context, const LabelArguments& args) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    return reply(host.value()->show_view(args.label));
}

Reply hide_webview(CommandContext& context, const LabelArguments& args) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    const std::string& label = args.label;
    if (!host.value()->has_view(label)) return Error{view_unavailable_text};
    return reply(park_ai_webview(*host.value(), label));
}

Reply switch_webview(CommandContext& context, const SwitchArguments& args) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    AiViewHost& views = *host.value();
    const std::string& previous = args.previousLabel;
    const std::string& next = args.nextLabel;
    const ViewBounds bounds = args.bounds();
    // Every step in one turn of the main loop: step by step, each waited for the loop, which drew a frame of the
    // half-done switch in between.
    return run_on_main([&]() -> Reply {
        if (!views.has_view(next)) return Error{view_unavailable_text};
        if (Status placed = views.set_view_bounds(next, bounds); !placed) return std::move(placed).take_error();
        if (Status shown = views.show_view(next); !shown) return std::move(shown).take_error();
        if (previous != next && views.has_view(previous)) {
            // Hidden before it moves, so it never flashes at the parking place.
            if (Status hidden = views.hide_view(previous); !hidden) return std::move(hidden).take_error();
            if (Status parked = views.set_view_bounds(previous, parking_bounds()); !parked)
                return std::move(parked).take_error();
        }
        return CommandReply(nullptr);
    });
}

Reply focus_webview(CommandContext& context, const LabelArguments& args) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    return reply(host.value()->focus_view(args.label));
}

Reply reload_webview(CommandContext& context, const LabelArguments& args) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    return reply(host.value()->reload_view(args.label));
}

Reply close_webview(CommandContext& context, DownloadCards& cards, const LabelArguments& args) {
    const std::string& label = args.label;
    cards.remove_download_feedback(context.app, label);
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    return reply(host.value()->close_view(label));
}

Reply close_all_webviews(CommandContext& context, DownloadCards& cards) {
    AiViewHost* host = context.app.ai_views();
    if (host == nullptr) return CommandReply(nullptr);
    for (const auto& label : host->view_labels()) {
        if (!is_ai_view_label(label)) continue;
        cards.remove_download_feedback(context.app, label);
        if (Status closed = host->close_view(label); !closed) return std::move(closed).take_error();
    }
    return CommandReply(nullptr);
}

Reply park_all_webviews(CommandContext& context, DownloadCards& cards) {
    AiViewHost* host = context.app.ai_views();
    if (host == nullptr) return CommandReply(nullptr);
    for (const auto& label : host->view_labels()) {
        if (!is_ai_view_label(label)) continue;
        cards.remove_download_feedback(context.app, label);
        if (Status parked = park_ai_webview(*host, label); !parked) return std::move(parked).take_error();
    }
    return CommandReply(nullptr);
}

Reply set_webview_zoom(CommandContext& context, const ZoomArguments& args) {
    const double factor = clamp_zoom_factor(args.scaleFactor);
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    return reply(host.value()->set_view_zoom(args.label, factor));
}

Reply get_webview_url(CommandContext& context, const LabelArguments& args) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    return reply(host.value()->view_url(args.label));
}

// The site views that exist now, and whether each has finished a load: a page of the window that was loaded again
// takes them over as they are.
Reply list_webviews(CommandContext& context, AiViewState& views) {
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    if (AiViewHost* host = context.app.ai_views()) {
        for (const auto& label : host->view_labels()) {
            if (is_ai_view_label(label)) listed.push_back({{"label", label}, {"loaded", views.has_loaded(label)}});
        }
    }
    return CommandReply(std::move(listed));
}

Reply set_webview_color_scheme(CommandContext& context, AiViewState& views, const ColorSchemeArguments& args) {
    views.apply_color_scheme_to_all(context.app.ai_views(), args.colorScheme);
    return CommandReply(nullptr);
}

Reply clear_webview_data(CommandContext& context, const ClearDataArguments& args) {
    return reply(clear_ai_webview_data(context.app, args.label, args.proxyUrl));
}

}  // namespace

std::vector<CommandDefinition> ai_view_commands() {
    using enum CommandKind;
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
