#pragma once

#include <string_view>

#include "platform/app_handle.h"
#include "platform/result.h"

namespace pellora {

// The global shortcut: a key chord or a side mouse button that shows or hides the main window.

// Gives the global-shortcut service its handlers (the chord with its press guard, the side button), then
// registers the saved shortcut. The stored setting is never changed here.
Status restore_global_shortcut(AppHandle& app);

// Changing the shortcut: the live registration first, the stored setting only after it worked. Calls are
// serialised as a whole, so the stored shortcut always matches the registered one.
Status register_shortcut(AppHandle& app, std::string_view shortcut);
Status clear_shortcut(AppHandle& app);

}  // namespace pellora
