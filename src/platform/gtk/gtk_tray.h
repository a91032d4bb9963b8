#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/main_window_control.h"

namespace pellora {

// The notification-area icon (a StatusNotifierItem through libayatana-appindicator) with its menu; where no
// StatusNotifier host runs there is no icon, and it appears when one starts. Main thread only.
class GtkTray {
public:
    static Result<std::unique_ptr<GtkTray>> create(const std::string& id, std::span<const unsigned char> icon_rgba,
                                                   int icon_size, const std::vector<MainWindowControl::TrayItem>& items,
                                                   std::function<void(std::string_view id)> on_item);
    ~GtkTray();
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    Status activate(std::string_view id);
    // Whether a notification area shows the icon now: a session without a StatusNotifier host shows none.
    bool shown() const { return shown_; }

private:
    GtkTray() = default;

    GObject* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::map<std::string, GtkWidget*, std::less<>> items_;
    std::function<void(std::string_view id)> on_item_;
    bool shown_ = false;
};

}  // namespace pellora
