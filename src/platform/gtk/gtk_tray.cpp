/*
 * Builds the notification-area icon and its menu through libayatana-appindicator. `create` writes
 * the compiled-in RGBA icon as a PNG into a private folder, makes one menu item per tray item with
 * its id stored on the widget, and gives the menu and icon file to a new indicator. Every item
 * activation, whether the user's click or `activate`, reads the stored id and calls `on_item_`.
 * The indicator's connection signal keeps `shown_` current, and the destructor disconnects that
 * handler before releasing the indicator.
 */
#include "platform/gtk/gtk_tray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/atomic_file.h"
#include "platform/user_folders.h"

namespace pellora {
namespace {

// The user's own runtime folder, else our data folder: never the shared temporary folder, where another user
// could take the name first.
Result<std::filesystem::path> icon_folder(const std::string& id) {
    // Only an absolute runtime path is used; if its folder cannot be made private, the data folder
    // is tried instead.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        const std::filesystem::path folder = std::filesystem::path(runtime) / id;
        if (create_private_folder(folder)) return folder;
    }
    auto data = local_app_data_folder();
    if (!data) return Error{"无法确定托盘图标的存放目录"};
    const std::filesystem::path folder = *data / "tray";
    RETURN_IF_ERROR(create_private_folder(folder));
    return folder;
}

// The indicator takes its image from an icon file, so the compiled-in icon is written to a private folder.
Result<std::string> write_icon_file(const std::string& id, std::span<const unsigned char> rgba, int size) {
    auto folder = icon_folder(id);
    RETURN_IF_ERROR(folder);
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    // Eight bits per channel with alpha makes four bytes a pixel, so a 32-pixel icon has 128-byte
    // rows and needs 4096 bytes, which the size check in `create` ensures.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    g_bytes_unref(bytes);
    gchar* png = nullptr;
    gsize png_size = 0;
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = error ? error->message : "无法生成托盘图标";
        g_clear_error(&error);
        return Error{text};
    }
    std::string name = id + "-tray";
    // The PNG buffer is freed right after the write, whether or not it succeeded, and the file is
    // readable by the user alone.
    Status written = write_file_atomically(folder.value() / (name + ".png"), std::string_view(png, png_size),
                                           "." + std::to_string(::getpid()) + ".tmp", 0600);
    g_free(png);
    RETURN_IF_ERROR(written);
    return (folder.value() / (name + ".png")).string();
}

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(const std::string& id, std::span<const unsigned char> icon_rgba,
                                                 int icon_size, const std::vector<MainWindowControl::TrayItem>& items,
                                                 std::function<void(std::string_view id)> on_item) {
    std::unique_ptr<GtkTray> tray(new GtkTray());
    tray->on_item_ = std::move(on_item);
    tray->menu_ = gtk_menu_new();
    if (tray->menu_ == nullptr) return Error{"无法创建托盘菜单"};
    // Sinking the floating reference keeps the menu alive until the destructor, which destroys it
    // and then drops this reference.
    g_object_ref_sink(tray->menu_);
    for (const auto& item : items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        if (widget == nullptr) return Error{"无法创建托盘菜单项：" + item.text};
        // The id is copied onto the widget and freed with it, so the handler needs no other lookup
        // table.
        g_object_set_data_full(G_OBJECT(widget), "pellora-item-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer self) {
                             auto* owner = static_cast<GtkTray*>(self);
                             const char* chosen = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(menu_item), "pellora-item-id"));
                             if (owner->on_item_ && chosen) owner->on_item_(chosen);
                         }),
                         tray.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
        gtk_widget_show(widget);
        // With a duplicate id, `emplace` keeps the first widget; the later one still shows in the
        // menu but `activate` cannot reach it.
        tray->items_.emplace(item.id, widget);
    }

    // Without a StatusNotifier host the library would make an X11 status icon instead, which a Wayland session
    // cannot show and whose making there raises toolkit criticals: no icon is made until a host appears.
    auto* indicator_class = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    // Clearing these class slots affects every indicator in the process, not only this one.
    indicator_class->fallback = nullptr;
    indicator_class->unfallback = nullptr;
    g_type_class_unref(indicator_class);
    AppIndicator* indicator = nullptr;
    // A 16-pixel icon needs at least 1024 bytes; anything shorter, or an empty span, gives an
    // indicator with no icon name.
    if (!icon_rgba.empty() && icon_size > 0 && icon_rgba.size() >= static_cast<size_t>(icon_size) * icon_size * 4) {
        auto icon = write_icon_file(id, icon_rgba, icon_size);
        RETURN_IF_ERROR(icon);
        indicator = app_indicator_new(id.c_str(), icon.value().c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    } else {
        indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    }
    // Any early return frees the partly built tray through its destructor, which skips whatever is
    // still null.
    if (indicator == nullptr) return Error{"无法创建托盘图标"};
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                         // `shown_` stays false until a StatusNotifier host connects.
                         static_cast<GtkTray*>(self)->shown_ = connected != FALSE;
                     }),
                     tray.get());
    tray->indicator_ = G_OBJECT(indicator);
    app_indicator_set_menu(indicator, GTK_MENU(tray->menu_));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

GtkTray::~GtkTray() {
    if (indicator_) {
        // The connection handler holds `this`, so it is removed before the indicator reference is
        // dropped.
        g_signal_handlers_disconnect_by_data(indicator_, this);
        g_object_unref(indicator_);
    }
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

// The transparent comparator looks up the `string_view` without copying it; activating the widget
// runs `on_item_` synchronously with the stored id.
Status GtkTray::activate(std::string_view id) {
    auto found = items_.find(id);
    if (found == items_.end()) return Error{"没有此托盘菜单项：" + std::string(id)};
    gtk_menu_item_activate(GTK_MENU_ITEM(found->second));
    return {};
}

}  // namespace pellora
