/*
 * Binds the program's single show-or-hide shortcut through the desktop's GlobalShortcuts portal on
 * the session bus. available() connects once, checks that the portal offers the interface, and
 * subscribes to all of its signals. register_chord then opens a portal session and binds the
 * shortcut; each of those two calls answers through a Request object that request() waits for.
 * on_signal turns Activated and Deactivated signals for the active session into press and release.
 * lock_ runs the blocking calls one at a time, and handler_lock_ guards active_session_ and
 * on_chord_ for the main-thread signal handler; where both are held, lock_ is always taken first.
 */
#include "platform/gtk/portal_global_shortcut.h"

#include <unistd.h>

#include <chrono>

#include "platform/portal_trigger.h"

namespace pellora {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* shortcut_id = "show-hide-window";
constexpr const char* unsupported_text = "当前桌面不支持全局快捷键";
// Each synchronous D-Bus call below waits at most this many milliseconds for its reply.
constexpr int call_limit_ms = 10'000;

// Takes ownership of `error` and frees it. A null error gives `fallback` alone; otherwise the
// result is the fallback, a full-width colon, then the error's message.
std::string error_text(GError* error, const std::string& fallback) {
    std::string text = error != nullptr ? fallback + "：" + error->message : fallback;
    g_clear_error(&error);
    return text;
}

}  // namespace

// Taking lock_ makes the destructor wait for any blocking call still running on another thread.
PortalGlobalShortcut::~PortalGlobalShortcut() {
    std::lock_guard lock(lock_);
    if (bus_ == nullptr) return;
    // The portal ends a session whose owner leaves the bus; nothing is waited for here.
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
}

// Guarded by handler_lock_ because on_signal copies on_chord_ under the same lock.
void PortalGlobalShortcut::set_handlers(std::function<void(ShortcutState)> on_chord) {
    std::lock_guard lock(handler_lock_);
    on_chord_ = std::move(on_chord);
}

bool PortalGlobalShortcut::available() {
    std::lock_guard lock(lock_);
    // The answer is cached, and it is set to false before trying, so any failed step below is the
    // remembered answer and every later call returns at once.
    if (available_) return *available_;
    available_ = false;
    GError* error = nullptr;
    // Without a session bus there is no portal, and the answer stays false.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (bus_ == nullptr) return false;
    // The portal answers for the interfaces its desktop's backends offer; the version says this one is there.
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, &error);
    g_clear_error(&error);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    // Subscribed from a thread without a context of its own, the signals reach the main loop.
    auto forward = +[](GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* parameters,
                       gpointer self) { static_cast<PortalGlobalShortcut*>(self)->on_signal(name, parameters); };
    // A null member subscribes to every signal of the interface on the portal path, and on_signal
    // keeps only Activated and Deactivated. `this` is the user data with no destroy notify, so the
    // destructor removes the subscription before the object goes away.
    subscription_ = g_dbus_connection_signal_subscribe(bus_, portal_name, shortcuts_interface, nullptr, portal_path,
                                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, forward, this, nullptr);
    available_ = true;
    return true;
}

// Calls a portal method that answers through a Request object, and waits for that answer's results.
Result<GVariant*> PortalGlobalShortcut::request(const char* method, GVariant* parameters, const std::string& token,
                                                std::chrono::seconds limit) {
    // The Request object's path is the portal path, "/request/", the caller's unique bus name
    // without its leading ':' and with dots turned into underscores, then the token. For example,
    // ":1.42" with token "t" gives .../request/1_42/t. Because the path is known in advance, the
    // subscription can exist before the call, and a quick Response is not missed.
    std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;
    for (char& c : sender)
        if (c == '.') c = '_';
    const std::string handle = std::string(portal_path) + "/request/" + sender + "/" + token;
    struct Answer {
        bool done = false;
        guint32 code = 2;
        GVariant* results = nullptr;
    } answer;
    // The answer is awaited on a context of this thread's own, so the main loop need not run meanwhile.
    GMainContext* context = g_main_context_new();
    // The subscription below is made while this context is the thread default, so its callback is
    // dispatched only when this context is iterated.
    g_main_context_push_thread_default(context);
    const unsigned subscription = g_dbus_connection_signal_subscribe(
        bus_, portal_name, "org.freedesktop.portal.Request", "Response", handle.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* response, gpointer data) {
            auto* awaited = static_cast<Answer*>(data);
            // Only the first Response counts; a later one would otherwise overwrite and leak the
            // results.
            if (awaited->done) return;
            g_variant_get(response, "(u@a{sv})", &awaited->code, &awaited->results);
            awaited->done = true;
        },
        &answer, nullptr);
    GError* error = nullptr;
    // `parameters` is a floating variant that this call consumes.
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, portal_name, portal_path, shortcuts_interface, method, parameters,
                                    G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, &error);
    Result<GVariant*> result = Error{unsupported_text};
    if (reply == nullptr) {
        result = Error{error_text(error, unsupported_text)};
    } else {
        g_variant_unref(reply);
        // For example, a limit of 30 seconds puts the deadline 30,000,000 microseconds after now.
        const gint64 deadline = g_get_monotonic_time() + limit.count() * G_USEC_PER_SEC;
        // cancel() does not wake this loop, but the timer below makes the loop see cancelled_
        // within a tenth of a second.
        while (!answer.done && !cancelled_ && g_get_monotonic_time() < deadline) {
            // Wakes at least every tenth of a second to see the deadline.
            GSource* tick = g_timeout_source_new(100);
            g_source_set_callback(
                tick, +[](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(tick, context);
            g_main_context_iteration(context, TRUE);
            g_source_destroy(tick);
            g_source_unref(tick);
        }
        // Response code 0 hands the results out, code 1 is the cancelled case, and every other
        // code, or no answer before the deadline, becomes an error.
        if (!answer.done)
            result = Error{"桌面没有回应全局快捷键的设置"};
        else if (answer.code == 1)
            result = Error{"全局快捷键的设置已被取消"};
        else if (answer.code != 0)
            result = Error{unsupported_text};
        else
            result = std::exchange(answer.results, nullptr);
    }
    // Teardown order: unsubscribe first, so no new callback is queued, then pop the context, drain
    // it, and free it.
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    if (answer.results != nullptr) g_variant_unref(answer.results);
    g_main_context_pop_thread_default(context);
    // Sources the subscription left behind run their last callbacks here.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
    return result;
}

Status PortalGlobalShortcut::register_chord(const KeyChord& chord) {
    // available() runs before lock_ is taken, because it takes lock_ itself and std::mutex is not
    // recursive.
    if (!available()) return Error{unsupported_text};
    std::lock_guard lock(lock_);
    // Any earlier session is closed first, so at most one portal session holds the shortcut.
    close_session();
    // The tag joins the process id and a serial number, for example "pellora4242_3". The two
    // requests then use the tokens "pellora4242_3s" and "pellora4242_3b", so their Request paths
    // never collide.
    const std::string tag = "pellora" + std::to_string(::getpid()) + "_" + std::to_string(++serial_);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string((tag + "s").c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(tag.c_str()));
    auto created = request("CreateSession", g_variant_new("(a{sv})", &options), tag + "s", std::chrono::seconds(30));
    RETURN_IF_ERROR(created);
    // The new session's object path comes back in the results; without it the portal is treated as
    // unsupported.
    GVariant* handle = g_variant_lookup_value(created.value(), "session_handle", nullptr);
    g_variant_unref(created.value());
    if (handle == nullptr) return Error{unsupported_text};
    session_ = g_variant_get_string(handle, nullptr);
    g_variant_unref(handle);

    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string("显示或隐藏 Pellora 窗口"));
    // The preferred trigger is only a suggestion and is left out when the chord has no portal
    // text.
    if (const std::string trigger = portal_trigger_text(chord); !trigger.empty())
        g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut_id, &shortcut);
    GVariantBuilder bind_options;
    g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string((tag + "b").c_str()));
    // The desktop may ask the user to confirm or choose the keys: that answer is given time.
    auto bound =
        request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &bind_options),
                tag + "b", std::chrono::seconds(120));
    // A session whose binding failed is closed, so no half-made session stays open.
    if (!bound) {
        close_session();
        return Error{bound.error()};
    }
    // Only a shortcut the desktop lists as bound counts.
    bool listed = false;
    if (GVariant* list = g_variant_lookup_value(bound.value(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        const char* id = nullptr;
        GVariant* properties = nullptr;
        // "&s" borrows the id's text from the iterated child, while each properties variant is an
        // owned reference that must be unreffed here.
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
            listed = listed || g_strcmp0(id, shortcut_id) == 0;
            g_variant_unref(properties);
        }
        g_variant_unref(list);
    }
    g_variant_unref(bound.value());
    if (!listed) {
        close_session();
        return Error{"桌面没有接受全局快捷键"};
    }
    // active_session_ is set only now, so signals count only after the desktop has confirmed the
    // binding. handler_lock_ is taken while lock_ is held, in the fixed order.
    std::lock_guard handlers(handler_lock_);
    active_session_ = session_;
    return {};
}

Status PortalGlobalShortcut::unregister_chords() {
    std::lock_guard lock(lock_);
    close_session();
    return {};
}

// Called with lock_ held. Clearing active_session_ first means that signals from the ending
// session stop reaching the handler, even if the Close call below fails.
void PortalGlobalShortcut::close_session() {
    {
        std::lock_guard handlers(handler_lock_);
        active_session_.clear();
    }
    if (session_.empty() || bus_ == nullptr) return;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, portal_name, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                                    nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, nullptr);
    // Close errors are ignored, and session_ is cleared either way, so the next register_chord
    // starts fresh.
    if (reply != nullptr) g_variant_unref(reply);
    session_.clear();
}

void PortalGlobalShortcut::on_signal(const char* name, GVariant* parameters) {
    const bool pressed = g_strcmp0(name, "Activated") == 0;
    if (!pressed && g_strcmp0(name, "Deactivated") != 0) return;
    // Checking the shape first matters, because g_variant_get on a variant of a different type
    // would not fill in the pointers below.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
    std::function<void(ShortcutState)> handler;
    {
        std::lock_guard handlers(handler_lock_);
        // Both the session path and the shortcut id must match, so signals from an older session
        // or another id are dropped.
        if (active_session_.empty() || active_session_ != session || g_strcmp0(id, shortcut_id) != 0) return;
        handler = on_chord_;
    }
    // The handler runs after handler_lock_ is released, so it may call set_handlers without
    // deadlocking.
    if (handler) handler(pressed ? ShortcutState::Pressed : ShortcutState::Released);
}

}  // namespace pellora
