/*
 * Fills a view's spec with the start script, navigation policy and download hooks.
 */
#include "ai_webviews/view_hooks.h"

#include "ai_webviews/ai_view_policy.h"
#include "ai_webviews/page_scripts.h"
#include "downloads/page_capture.h"

namespace pellora {

void add_page_hooks(AppHandle& app, const ViewHookContext& context, AiViewSpec& spec) {
    spec.start_script = ai_view_start_script();
    spec.page_policy = ai_view_page_policy(app, context);
    // The lambda keeps its own copy of context.downloads and locks it on each call.
    spec.downloads = page_download_hooks([downloads = context.downloads] { return downloads.lock(); }, context.label);
}

}  // namespace pellora
