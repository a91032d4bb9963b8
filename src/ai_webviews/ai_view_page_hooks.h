#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai_webviews/parsed_url.h"
#include "platform/ai_view_host.h"
#include "platform/app_handle.h"

namespace pellora {

class DownloadCards;
class DownloadManager;
class TransferRegistry;
class WorkerPool;

// What the page handlers of one application's AI views run their work on and report to; the application owns
// all three, and they outlive every view.
struct PageServices {
    WorkerPool& workers;
    // Hand-overs to the desktop register here, so quitting stops them.
    TransferRegistry& transfers;
    // The download cards the pages show, whose buttons report through the overlay's messages.
    DownloadCards& cards;
    // Tells the user, in the web UI, that an address could not be handed to the desktop (no program opens it).
    // Any thread.
    std::function<void(const std::string& text)> tell_user;
};

// What the page-level handlers of one AI view are built from.
struct ViewHookContext {
    std::string label;
    ParsedUrl start_url;  // the creation address, parsed once
    std::filesystem::path profile_folder;
    std::optional<std::string> proxy_url;
    std::weak_ptr<DownloadManager> downloads;  // receives the page's downloads
    PageServices services;
};

// Adds the start script and the page handlers (navigation policy, new windows, downloads) to a view that is
// about to be built. Safe from any thread.
void add_page_hooks(AppHandle& app, const ViewHookContext& context, AiViewSpec& spec);

}  // namespace pellora
