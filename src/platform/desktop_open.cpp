#include "platform/desktop_open.h"

#include <gio/gio.h>

#include <string>
#include <sys/stat.h>

namespace pellora {
namespace {

constexpr int FILE_MANAGER_TIMEOUT_MS = 5000;

std::string take_error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

Result<std::string> file_uri(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) return Error{take_error_text(error)};
    std::string text = uri;
    g_free(uri);
    return text;
}

Status ask_file_manager(const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return Error{take_error_text(error)};
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, FILE_MANAGER_TIMEOUT_MS,
        nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) return Error{take_error_text(error)};
    g_variant_unref(reply);
    return {};
}

}  // namespace

Status open_with_default_application(const std::filesystem::path& path) {
    auto uri = file_uri(path);
    if (!uri) return std::move(uri).take_error();
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &error)) return Error{take_error_text(error)};
    return {};
}

Status show_in_file_manager(const std::filesystem::path& file, const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        if (auto uri = file_uri(file); uri && ask_file_manager(uri.value())) return {};
    }
    return open_with_default_application(folder);
}

}  // namespace pellora
