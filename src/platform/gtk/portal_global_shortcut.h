#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/main_window_control.h"

namespace pellora {

// The desktop-wide key chord through the desktop's GlobalShortcuts portal, as a Wayland session offers it: a
// portal session holds the one shortcut, the desktop decides its trigger (it may ask the user), and its
// Activated and Deactivated signals press and release it. The calls wait for the portal's answers, so the
// blocking members run on any thread but the main one; the handlers run on the main thread.
class PortalGlobalShortcut {
public:
    PortalGlobalShortcut() = default;
    ~PortalGlobalShortcut();
    PortalGlobalShortcut(const PortalGlobalShortcut&) = delete;
    PortalGlobalShortcut& operator=(const PortalGlobalShortcut&) = delete;

    // Main thread.
    void set_handlers(std::function<void(ShortcutState)> on_chord);
    // Whether the session's portal offers global shortcuts; asked once. Blocking.
    bool available();
    // Binds the chord in a new portal session in place of the earlier one. Blocking.
    Status register_chord(const KeyChord& chord);
    // Ends the portal session, which lets the desktop's binding go. Blocking.
    Status unregister_chords();
    // Ends every wait for the portal now and refuses the ones to come: the program is ending. Any thread.
    void cancel() { cancelled_ = true; }

private:
    Result<GVariant*> request(const char* method, GVariant* parameters, const std::string& token,
                              std::chrono::seconds limit);
    void close_session();
    void on_signal(const char* name, GVariant* parameters);

    std::atomic<bool> cancelled_ = false;
    std::mutex lock_;  // the calls below, one at a time
    GDBusConnection* bus_ = nullptr;
    std::optional<bool> available_;
    std::string session_;
    unsigned subscription_ = 0;
    unsigned serial_ = 0;
    std::mutex handler_lock_;
    std::string active_session_;  // read by the signal handler on the main thread
    std::function<void(ShortcutState)> on_chord_;
};

}  // namespace pellora
