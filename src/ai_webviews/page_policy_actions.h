#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ai_webviews/ai_view_page_hooks.h"
#include "ai_webviews/parsed_url.h"
#include "platform/app_handle.h"
#include "platform/page_policy.h"
#include "platform/result.h"

namespace pellora {

// What one AI view does with what its pages ask for: navigations, new windows (a sign-in window, a link relay,
// the view itself or the desktop), printing, file choosers and the overlay's messages.
PagePolicy ai_view_page_policy(AppHandle& app, const ViewHookContext& context);

// Sends the AI view back to its start address and focuses it, at most once per pop-up (a failed attempt does
// not count); then, on the return path, closes the pop-up. Safe from any thread.
Status navigate_opener_once(AppHandle& app, const ViewHookContext& context, const std::string& popup_label,
                            std::atomic<bool>& opener_navigated);
Result<bool> navigate_opener_once_on_close(AppHandle& app, const ViewHookContext& context,
                                           std::atomic<bool>& opener_navigated);

}  // namespace pellora
