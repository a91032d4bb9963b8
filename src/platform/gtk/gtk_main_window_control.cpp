#include "platform/gtk/gtk_desktop_parts.h"

namespace pellora {
namespace {

class GtkMainWindowControl final : public MainWindowControl {
public:
    explicit GtkMainWindowControl(const GtkDesktopParts& parts) : parts_(parts) {}

private:
    GtkDesktopParts parts_;
};

}  // namespace

std::unique_ptr<MainWindowControl> create_main_window_control(const GtkDesktopParts& parts) {
    return std::make_unique<GtkMainWindowControl>(parts);
}

}  // namespace pellora
