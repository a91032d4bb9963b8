/*
 * Hands files, folders and addresses to the desktop through GIO without ever waiting for it. Each
 * public call first registers a heap-allocated HandOver with the transfer registry on the caller's
 * thread, so that the end of the program can cancel it, and then posts the actual work to the main
 * loop. The HandOver travels as the user data through the chain of GIO callbacks. `finish` is the
 * only place that deletes it and calls `done`. For showing a file, the chain runs from the session
 * bus to the ShowItems call, and falls back to launching the folder whenever either step fails.
 */
#include "platform/desktop_open.h"

#include <gio/gio.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "platform/main_thread.h"
#include "platform/transfer_registry.h"

namespace pellora {
namespace {

// Time allowed for the ShowItems reply; past it `on_shown` gets an error and opens the folder
// instead.
constexpr int FILE_MANAGER_TIMEOUT_MS = 5000;

// What a hand-over acts on, which decides how its failure is told.
enum class Target { File, Folder, Address };

// The user's text for a failed hand-over: GIO's own messages are English and name MIME types, so they are only
// written to the log.
std::string failure_text(Target target, GError* error) {
    // These three codes count as "no program can handle it", so a file type with no associated
    // application gets the no-program text rather than the generic failure text.
    const bool no_program = error != nullptr && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
                                                 g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
                                                 g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FAILED));
    std::string text;
    // Cancellation is checked first because the registry cancels every target alike when the
    // program ends.
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        text = "程序正在退出，已停止打开";
    } else if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) {
        text = "没有权限打开";
    } else if (target == Target::File) {
        text = no_program ? "系统中没有可以打开这类文件的程序" : "系统未能打开这个文件";
    } else if (target == Target::Folder) {
        text = no_program ? "系统中没有可以打开文件夹的程序" : "系统未能打开文件夹";
    } else {
        text = no_program ? "系统中没有可以打开这个链接的程序" : "系统未能打开这个链接";
    }
    if (error != nullptr) std::cerr << "交给桌面打开失败：" << error->message << std::endl;
    // Takes ownership of `error` and frees it, so callers must not touch it afterwards.
    g_clear_error(&error);
    return text;
}

// `g_filename_to_uri` fails, for example, on a relative path; the GLib detail is dropped in favour
// of the user's text.
Result<std::string> file_uri(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
        g_clear_error(&error);
        return Error{"这个路径无法交给系统打开"};
    }
    std::string text = uri;
    g_free(uri);
    return text;
}

// One hand-over in flight: what to report to, and how the end of the program stops it.
struct HandOver {
    DesktopHandOverDone done;
    Target target = Target::File;
    std::shared_ptr<GCancellable> cancellable;
    std::optional<TransferRegistration> registration;
    std::string file_uri;    // shown selected by the file manager
    std::string folder_uri;  // opened when the file manager cannot show the file
};

void finish(HandOver* call, Status status) {
    // Owning the call here means it is deleted even if `done` throws; the registration is released
    // before `done` runs.
    std::unique_ptr<HandOver> owned(call);
    owned->registration.reset();
    owned->done(std::move(status));
}

// Registers the call with the transfers; none when the program is ending already.
HandOver* begin(TransferRegistry& transfers, DesktopHandOverDone done) {
    // The cancellable is shared with the registry's cancel lambda, so a late cancel still finds it
    // alive after the HandOver is deleted.
    std::shared_ptr<GCancellable> cancellable(g_cancellable_new(), g_object_unref);
    auto registration = transfers.register_transfer([cancellable] { g_cancellable_cancel(cancellable.get()); });
    if (!registration) {
        // Even a refused registration reports through the main loop, keeping the promise that
        // `done` runs once and on the main loop.
        post_to_main([done = std::move(done)] { done(Error{transfers_stopped_text}); });
        return nullptr;
    }
    // Target starts as File; the main-loop step switches it when it learns more.
    return new HandOver{std::move(done), Target::File, std::move(cancellable), std::move(registration), {}, {}};
}

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<HandOver*>(data);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        finish(call, Error{failure_text(call->target, error)});
        return;
    }
    finish(call, {});
}

void launch(HandOver* call, const std::string& uri) {
    // From here GIO holds `call` until `on_launched`, which always ends in `finish`.
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, call->cancellable.get(), on_launched, call);
}

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<HandOver*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        finish(call, {});
        return;
    }
    // Any ShowItems failure, including a timeout, falls back to the folder; a cancelled call
    // reaches the launch with its cancellable already cancelled.
    g_clear_error(&error);
    // Switched to Folder so that a failed fallback is reported with the folder texts.
    call->target = Target::Folder;
    launch(call, call->folder_uri);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<HandOver*>(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        call->target = Target::Folder;
        launch(call, call->folder_uri);
        return;
    }
    // ShowItems takes a list of URIs and a startup id: here one URI and an empty id.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", call->file_uri.c_str());
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, FILE_MANAGER_TIMEOUT_MS, call->cancellable.get(), on_shown, call);
    // Only the reference from `g_bus_get_finish` is released here.
    g_object_unref(bus);
}

}  // namespace

void open_with_default_application(TransferRegistry& transfers, const std::filesystem::path& path,
                                   DesktopHandOverDone done) {
    // Registered at once: the registry may be gone by the time the main loop takes the work.
    HandOver* call = begin(transfers, std::move(done));
    if (call == nullptr) return;
    // `path` is captured by value because the caller's copy may be gone before the main loop runs
    // this.
    post_to_main([call, path] {
        auto uri = file_uri(path);
        if (!uri) {
            finish(call, std::move(uri).take_error());
            return;
        }
        std::error_code ignored;
        // Detecting a directory only changes the wording of a failure; if the check fails, the
        // target stays File.
        if (std::filesystem::is_directory(path, ignored)) call->target = Target::Folder;
        launch(call, uri.value());
    });
}

void open_address_with_default_handler(TransferRegistry& transfers, const std::string& address,
                                       DesktopHandOverDone done) {
    HandOver* call = begin(transfers, std::move(done));
    if (call == nullptr) return;
    post_to_main([call, address] {
        call->target = Target::Address;
        launch(call, address);
    });
}

void show_in_file_manager(TransferRegistry& transfers, const std::filesystem::path& file,
                          const std::filesystem::path& folder, DesktopHandOverDone done) {
    HandOver* call = begin(transfers, std::move(done));
    if (call == nullptr) return;
    post_to_main([call, file, folder] {
        auto folder_uri = file_uri(folder);
        if (!folder_uri) {
            finish(call, std::move(folder_uri).take_error());
            return;
        }
        call->folder_uri = folder_uri.value();
        struct stat info {};
        // A file that `stat` cannot reach skips D-Bus and opens the folder directly; the empty
        // error text is never shown, because only its failure is tested.
        auto uri = ::stat(file.c_str(), &info) == 0 ? file_uri(file) : Result<std::string>(Error{""});
        if (!uri) {
            call->target = Target::Folder;
            launch(call, call->folder_uri);
            return;
        }
        call->file_uri = uri.value();
        // The session bus is fetched asynchronously, so the main loop never blocks on it.
        g_bus_get(G_BUS_TYPE_SESSION, call->cancellable.get(), on_bus, call);
    });
}

}  // namespace pellora
