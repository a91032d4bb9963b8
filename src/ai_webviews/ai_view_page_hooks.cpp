/*
 * Fills a view spec with its start script, navigation policy, error page and download hooks; each
 * download callback captures the label by value and the app by reference.
 */
#include "ai_webviews/ai_view_page_hooks.h"

#include "ai_webviews/page_policy_actions.h"
#include "ai_webviews/page_scripts.h"
#include "downloads/page_capture.h"
#include "shell/load_error_page.h"

namespace pellora {

void add_page_hooks(AppHandle& app, const ViewHookContext& context, AiViewSpec& spec) {
    spec.start_script = ai_view_start_script();
    spec.page_policy = ai_view_page_policy(app, context);
    spec.failed_load_page = load_error_page;
    // The manager is held weakly and locked on each call, so once it is gone the hooks get an
    // empty pointer.
    spec.downloads = page_download_hooks(
        context.services.workers, [downloads = context.downloads] { return downloads.lock(); }, context.label,
        [&app, label = context.label] {
            app.emit(PAGE_DOWNLOAD_BLOCKED_EVENT, {{"sourceLabel", label}});
        },
        [&app, label = context.label]() -> std::optional<ViewActivity> {
            AiViewHost* host = app.ai_views();
            // Without a host there is no answer at all, unlike a missing view.
            if (host == nullptr) return std::nullopt;
            // A view that is gone shows nothing and has no presses.
            auto activity = host->view_activity(label);
            return activity ? activity.value() : ViewActivity{};
        });
}

}  // namespace pellora
