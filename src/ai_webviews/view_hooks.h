#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ai_webviews/parsed_url.h"
#include "platform/ai_view_host.h"
#include "platform/app_handle.h"

namespace pellora {

// What the page-level handlers of one AI view are built from.
struct ViewHookContext {
    std::string label;
    ParsedUrl start_url;  // the creation address, parsed once
    std::filesystem::path profile_folder;
    std::optional<std::string> proxy_url;
};

// Adds the start script and the page handlers (navigation policy, new windows, downloads) to a view that is
// about to be built. Safe from any thread.
void add_page_hooks(AppHandle& app, const ViewHookContext& context, AiViewSpec& spec);

// Forgets the download remembered for the label and removes the download feedback overlay from its page.
// Never fails towards the caller. Safe from any thread.
void remove_download_feedback(AppHandle& app, const std::string& label);

}  // namespace pellora
