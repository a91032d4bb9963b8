/*
 * Hands out the main window's controls, turning a program without a main window into an error.
 */
#include "shell/main_window_access.h"

#include "platform/main_window_control.h"

namespace pellora {

Result<MainWindowControl*> main_window(AppHandle& app) {
    MainWindowControl* control = app.window_control();
    if (control == nullptr) return Error{main_window_unavailable_text};
    return control;
}

}  // namespace pellora
