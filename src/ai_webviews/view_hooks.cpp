#include "ai_webviews/view_hooks.h"

namespace pellora {

void add_page_hooks(AppHandle&, const ViewHookContext&, AiViewSpec&) {
    // The start script, navigation policy, pop-ups and download capture attach here.
}

void remove_download_feedback(AppHandle&, const std::string&) {
    // No download overlay exists yet, so there is nothing to remove.
}

}  // namespace pellora
