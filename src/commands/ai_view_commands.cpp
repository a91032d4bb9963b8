#include "commands/ai_view_commands.h"

#include "ai_webviews/view_hooks.h"
#include "ai_webviews/view_operations.h"
#include "ai_webviews/view_request.h"
#include "ai_webviews/view_rules.h"

namespace pellora {
namespace {

using Reply = Result<nlohmann::json>;

Reply answer(Status status) {
    if (!status) return std::move(status).take_error();
    return nlohmann::json(nullptr);
}

std::string text_argument(const CommandContext& context, const char* key) {
    return context.args.at(key).get<std::string>();
}

ViewBounds bounds_argument(const CommandContext& context) {
    const auto& args = context.args;
    return normalized_view_bounds({args.at("x").get<double>(), args.at("y").get<double>(),
                                   args.at("width").get<double>(), args.at("height").get<double>()});
}

// The host of the views, or the answer for a view that cannot exist.
Result<AiViewHost*> views_of(CommandContext& context) {
    AiViewHost* host = context.app.ai_views();
    if (host == nullptr) return Error{view_unavailable_text};
    return host;
}

Reply create_webview(CommandContext& context) {
    auto request = read_create_ai_webview_request(context.args.at("request"));
    if (!request) return std::move(request).take_error();
    return answer(create_ai_webview(context.app, request.value()));
}

Reply layout_webview(CommandContext& context) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    const std::string label = text_argument(context, "label");
    const ViewBounds bounds = bounds_argument(context);
    if (Status placed = host.value()->set_view_bounds(label, bounds); !placed) return std::move(placed).take_error();
    host.value()->sync_host_window_bounds(label, bounds);
    return nlohmann::json(nullptr);
}

Reply show_webview(CommandContext& context) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    return answer(host.value()->show_view(text_argument(context, "label")));
}

Reply hide_webview(CommandContext& context) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    const std::string label = text_argument(context, "label");
    if (!host.value()->has_view(label)) return Error{view_unavailable_text};
    return answer(park_ai_webview(*host.value(), label));
}

Reply switch_webview(CommandContext& context) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    AiViewHost& views = *host.value();
    const std::string previous = text_argument(context, "previousLabel");
    const std::string next = text_argument(context, "nextLabel");
    const ViewBounds bounds = bounds_argument(context);
    if (!views.has_view(next)) return Error{view_unavailable_text};
    if (Status placed = views.set_view_bounds(next, bounds); !placed) return std::move(placed).take_error();
    views.sync_host_window_bounds(next, bounds);
    if (Status shown = views.show_view(next); !shown) return std::move(shown).take_error();
    if (previous != next && views.has_view(previous)) {
        // Hidden before it moves, so it never flashes at the parking place.
        if (Status hidden = views.hide_view(previous); !hidden) return std::move(hidden).take_error();
        if (Status parked = views.set_view_bounds(previous, parking_bounds()); !parked)
            return std::move(parked).take_error();
        views.sync_host_window_bounds(previous, parking_bounds());
    }
    return nlohmann::json(nullptr);
}

Reply focus_webview(CommandContext& context) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    return answer(host.value()->focus_view(text_argument(context, "label")));
}

Reply reload_webview(CommandContext& context) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    return answer(host.value()->reload_view(text_argument(context, "label")));
}

Reply close_webview(CommandContext& context) {
    const std::string label = text_argument(context, "label");
    remove_download_feedback(context.app, label);
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    return answer(host.value()->close_view(label));
}

Reply close_all_webviews(CommandContext& context) {
    AiViewHost* host = context.app.ai_views();
    if (host == nullptr) return nlohmann::json(nullptr);
    for (const auto& label : host->view_labels()) {
        if (!is_ai_view_label(label)) continue;
        remove_download_feedback(context.app, label);
        if (Status closed = host->close_view(label); !closed) return std::move(closed).take_error();
    }
    return nlohmann::json(nullptr);
}

Reply park_all_webviews(CommandContext& context) {
    AiViewHost* host = context.app.ai_views();
    if (host == nullptr) return nlohmann::json(nullptr);
    for (const auto& label : host->view_labels()) {
        if (!is_ai_view_label(label)) continue;
        remove_download_feedback(context.app, label);
        if (Status parked = park_ai_webview(*host, label); !parked) return std::move(parked).take_error();
    }
    return nlohmann::json(nullptr);
}

Reply set_webview_zoom(CommandContext& context) {
    const double factor = clamp_zoom_factor(context.args.at("scaleFactor").get<double>());
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    return answer(host.value()->set_view_zoom(text_argument(context, "label"), factor));
}

Reply get_webview_url(CommandContext& context) {
    auto host = views_of(context);
    if (!host) return std::move(host).take_error();
    auto url = host.value()->view_url(text_argument(context, "label"));
    if (!url) return std::move(url).take_error();
    return nlohmann::json(url.value());
}

Reply set_webview_color_scheme(CommandContext& context) {
    auto scheme = read_webview_color_scheme(context.args.at("colorScheme"));
    if (!scheme) return std::move(scheme).take_error();
    apply_color_scheme_to_all(context.app.ai_views(), scheme.value());
    return nlohmann::json(nullptr);
}

Reply clear_webview_data(CommandContext& context) {
    std::optional<std::string> proxy_url;
    if (context.args.contains("proxyUrl")) proxy_url = text_argument(context, "proxyUrl");
    return answer(clear_ai_webview_data(context.app, text_argument(context, "label"), proxy_url));
}

}  // namespace

void register_ai_view_commands(const SetCommandBody& set_body) {
    set_body("create_ai_webview", create_webview);
    set_body("layout_ai_webview", layout_webview);
    set_body("show_ai_webview", show_webview);
    set_body("hide_ai_webview", hide_webview);
    set_body("switch_ai_webview", switch_webview);
    set_body("focus_ai_webview", focus_webview);
    set_body("reload_ai_webview", reload_webview);
    set_body("close_ai_webview", close_webview);
    set_body("close_all_ai_webviews", close_all_webviews);
    set_body("park_all_ai_webviews", park_all_webviews);
    set_body("set_ai_webview_zoom", set_webview_zoom);
    set_body("get_ai_webview_url", get_webview_url);
    set_body("set_ai_webview_color_scheme", set_webview_color_scheme);
    set_body("clear_ai_webview_data", clear_webview_data);
}

}  // namespace pellora
