#pragma once

#include <string>

#include "ai_webviews/download_overlay.h"
#include "platform/ai_view_host.h"
#include "platform/app_handle.h"
#include "platform/result.h"

namespace pellora {

// Which AI view the user sees: showing one and parking the others. Safe from any thread.

// Lays out and shows the view `next`, then parks `previous` when it is another view that exists; all in one turn of
// the main loop, so no frame shows the switch half done. Fails when `next` has no view.
Status switch_ai_webview(AiViewHost& host, const std::string& previous, const std::string& next,
                         const ViewBounds& bounds);

// Parks the view `label`; fails when it has no view.
Status hide_ai_webview(AiViewHost& host, const std::string& label);

// Parks, or closes, every AI view after taking its download card away; stops at the first failure. Without a host
// of the views there is nothing to do.
Status park_all_ai_webviews(AppHandle& app, DownloadCards& cards);
Status close_ai_views_stopping_at_failure(AppHandle& app, DownloadCards& cards);

}  // namespace pellora
