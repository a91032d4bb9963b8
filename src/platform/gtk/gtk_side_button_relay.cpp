#include "platform/gtk/gtk_side_button_relay.h"

#include "platform/window_events.h"

namespace pellora {
namespace {

constexpr guint first_side_button = 8;
constexpr guint second_side_button = 9;

struct Relay {
    std::function<void(std::string_view, const nlohmann::json&)> emit;
};

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button != first_side_button && event->button != second_side_button) return FALSE;
    // Only the first press of a click is reported; its release and the double and triple presses are kept from
    // the page as well.
    if (event->type == GDK_BUTTON_PRESS) {
        auto* relay = static_cast<Relay*>(data);
        relay->emit(side_button_pressed_event,
                    {{"button", event->button == first_side_button ? "Mouse4" : "Mouse5"}});
    }
    return TRUE;
}

}  // namespace

void relay_side_buttons(WebKitWebView* main_view,
                        std::function<void(std::string_view event, const nlohmann::json& payload)> emit) {
    auto* relay = new Relay{std::move(emit)};
    // Handlers connected here run before the view's own handling of the event.
    g_signal_connect_data(main_view, "button-press-event", G_CALLBACK(on_button), relay,
                          +[](gpointer data, GClosure*) { delete static_cast<Relay*>(data); }, GConnectFlags{});
    g_signal_connect(main_view, "button-release-event", G_CALLBACK(on_button), relay);
}

}  // namespace pellora
