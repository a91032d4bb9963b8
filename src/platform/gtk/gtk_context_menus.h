#pragma once

#include <webkit2/webkit2.h>

namespace pellora {

// The right-click menu of the web UI: none at all, except in a text field, which keeps cut, copy, paste and
// select all. The engine's own menu would offer back, forward, stop and reload, and a reload starts the whole
// program's page over. Main thread.
void limit_shell_context_menu(WebKitWebView* view);

// The right-click menu of a site's page: the engine's menu for the page, without the items that would act on the
// program rather than on the page: a window of the engine's own, the inspector, full screen for the whole program,
// and downloads of addresses that are not web addresses (which the program's download rules refuse anyway).
// Main thread.
void limit_site_context_menu(WebKitWebView* view);

}  // namespace pellora
