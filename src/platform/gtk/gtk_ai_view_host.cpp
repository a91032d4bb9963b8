#include "platform/gtk/gtk_desktop_parts.h"

namespace pellora {
namespace {

class GtkAiViewHost final : public AiViewHost {
public:
    explicit GtkAiViewHost(const GtkDesktopParts& parts) : parts_(parts) {}

private:
    GtkDesktopParts parts_;
};

}  // namespace

std::unique_ptr<AiViewHost> create_ai_view_host(const GtkDesktopParts& parts) {
    return std::make_unique<GtkAiViewHost>(parts);
}

}  // namespace pellora
