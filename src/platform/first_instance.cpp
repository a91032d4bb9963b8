#include "platform/first_instance.h"

#include <gio/gio.h>

#include <algorithm>
#include <thread>

namespace pellora {
namespace {

// The object path under which GLib's application exports its interfaces.
std::string application_object_path(const std::string& application_id) {
    std::string path = "/" + application_id;
    std::replace(path.begin(), path.end(), '.', '/');
    std::replace(path.begin(), path.end(), '-', '_');
    return path;
}

bool is_missing_name(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

bool is_no_answer(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

}  // namespace

FirstInstanceAnswer ask_first_instance_to_show(const std::string& application_id, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return FirstInstanceAnswer::Unreachable;
    const std::string path = application_object_path(application_id);
    FirstInstanceAnswer answer = FirstInstanceAnswer::Unreachable;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) break;
        GError* error = nullptr;
        // Never started by the bus: only a program that runs may answer.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, application_id.c_str(), path.c_str(), "org.freedesktop.Application", "Activate",
            g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(std::max<long long>(left.count(), 1)), nullptr, &error);
        if (reply != nullptr) {
            g_variant_unref(reply);
            answer = FirstInstanceAnswer::BroughtToFront;
            break;
        }
        const bool missing = is_missing_name(error);
        const bool silent = is_no_answer(error);
        g_error_free(error);
        if (silent) {
            answer = FirstInstanceAnswer::NotAnswering;
            break;
        }
        // A first program that has the home but is not on the bus yet is still starting; any other refusal
        // (a foreign owner of the name) will not change.
        if (!missing) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Sent messages leave before the connection goes, so a request the first has not read yet still arrives.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return answer;
}

}  // namespace pellora
