#include "ai_webviews/view_switching.h"

#include "ai_webviews/ai_view_geometry.h"
#include "ai_webviews/ai_view_labels.h"
#include "ai_webviews/ai_view_lifecycle.h"
#include "platform/error_texts.h"
#include "platform/main_thread.h"

namespace pellora {
namespace {

// Takes each AI view's download card away, then does `step` to the view; stops at the first failure.
template <class Step>
Status each_ai_webview(AppHandle& app, DownloadCards& cards, Step step) {
    AiViewHost* host = app.ai_views();
    if (host == nullptr) return {};
    for (const auto& label : host->view_labels()) {
        if (!is_ai_view_label(label)) continue;
        cards.remove_download_feedback(app, label);
        RETURN_IF_ERROR(step(*host, label));
    }
    return {};
}

}  // namespace

Status switch_ai_webview(AiViewHost& host, const std::string& previous, const std::string& next,
                         const ViewBounds& bounds) {
    // Every step in one turn of the main loop: step by step, each waited for the loop, which drew a frame of the
    // half-done switch in between.
    return run_on_main([&]() -> Status {
        if (!host.has_view(next)) return Error{view_unavailable_text};
        RETURN_IF_ERROR(host.set_view_bounds(next, bounds));
        RETURN_IF_ERROR(host.show_view(next));
        if (previous != next && host.has_view(previous)) {
            // Hidden before it moves, so it never flashes at the parking place.
            RETURN_IF_ERROR(host.hide_view(previous));
            RETURN_IF_ERROR(host.set_view_bounds(previous, parking_bounds()));
        }
        return {};
    });
}

Status hide_ai_webview(AiViewHost& host, const std::string& label) {
    if (!host.has_view(label)) return Error{view_unavailable_text};
    return park_ai_webview(host, label);
}

Status park_all_ai_webviews(AppHandle& app, DownloadCards& cards) {
    return each_ai_webview(app, cards, park_ai_webview);
}

Status close_ai_views_stopping_at_failure(AppHandle& app, DownloadCards& cards) {
    return each_ai_webview(app, cards,
                           [](AiViewHost& host, const std::string& label) { return host.close_view(label); });
}

}  // namespace pellora
