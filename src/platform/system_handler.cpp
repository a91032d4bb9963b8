/*
 * Opens an address with the desktop's default handler through GIO, turning a failure into an Error
 * with its message.
 */
#include "platform/system_handler.h"

#include <gio/gio.h>

namespace pellora {

Status open_with_system_handler(const std::string& address) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
    std::string text = error != nullptr ? error->message : "no handler";
    g_clear_error(&error);
    return Error{text};
}

}  // namespace pellora
