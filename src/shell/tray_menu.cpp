#include "shell/tray_menu.h"

#include "platform/main_window_control.h"
#include "platform/native_events.h"
#include "shell/main_window_access.h"
#include "shell/window_visibility.h"

namespace pellora {

Status build_tray(AppHandle& app) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    return control.value()->build_tray({{"show_hide", "显示/隐藏"}, {"quit", "退出"}},
                                       [&app](std::string_view id) { on_tray_menu_event(app, id); });
}

void on_tray_menu_event(AppHandle& app, std::string_view id) {
    if (id == "quit") {
        // The web UI asks for confirmation inside the window, so the window must be where the user sees it.
        (void)bring_window_to_front(app);
        app.emit(request_exit_confirmation_event, nullptr);
    } else if (id == "show_hide") {
        (void)show_or_hide_window(app);
    }
}

}  // namespace pellora
