#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/page_downloads.h"
#include "platform/result.h"

namespace pellora {

// Routes every download started in a view of `context` (pop-ups share their owner's context) through `hooks`.
// Main thread.
void attach_download_capture(WebKitWebContext* context, const PageDownloadHooks& hooks);

// The cookies the view found by `find_view` (called on the main thread) holds for `url`, in the engine's order.
// Waits for the engine; must not be called on the main thread.
Result<std::vector<PageCookie>> read_view_cookies(std::function<WebKitWebView*()> find_view, const std::string& url);

}  // namespace pellora
