#include "ai_webviews/view_hooks.h"

#include "downloads/page_capture.h"

namespace pellora {

void add_page_hooks(AppHandle&, const ViewHookContext& context, AiViewSpec& spec) {
    spec.downloads = page_download_hooks([downloads = context.downloads] { return downloads.lock(); }, context.label);
    // The start script, navigation policy, pop-ups and download capture attach here.
}

void remove_download_feedback(AppHandle&, const std::string&) {
    // No download overlay exists yet, so there is nothing to remove.
}

}  // namespace pellora
