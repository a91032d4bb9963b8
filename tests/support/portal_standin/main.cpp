// A stand-in backend of the desktop's GlobalShortcuts portal, for tests only: it owns the backend name the test's
// .portal file names, accepts every session and binding (a shortcut's trigger is the one the program preferred),
// and on the test's Press call sends Activated and then Deactivated for the sessions that bound that shortcut.
//
//   portal-standin <bus name>
//
// The test's own interface, org.pellora.test.PortalStandin at /org/pellora/test:
//   Press(s shortcut_id) -> (s trigger)   presses the shortcut; answers its bound trigger, empty when none is bound
#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Object path that carries the GlobalShortcuts interface, and the path from which Press emits
// Activated and Deactivated.
constexpr const char* backend_path = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_interface = "org.freedesktop.impl.portal.GlobalShortcuts";

// Every object this process registers takes its interface from here, and all of them share one
// vtable, so `call` tells requests apart by interface name first and by method name only for
// GlobalShortcuts.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.pellora.test.PortalStandin">
    <method name="Press">
      <arg type="s" name="shortcut_id" direction="in"/><arg type="s" name="trigger" direction="out"/>
    </method>
  </interface>
</node>)xml";

GDBusNodeInfo* node = nullptr;
// Bound shortcuts by session: id -> trigger.
std::map<std::string, std::map<std::string, std::string>> sessions;
// Registration id of the Session object exported at each session handle, kept so that Close can
// unregister it again.
std::map<std::string, unsigned> session_objects;

// Builds the a(sa{sv}) list the portal answers with: each shortcut gives its id as description and
// its bound trigger as trigger_description. The std::map orders entries by id, so
// {"paste":"CTRL+V","copy":"CTRL+C"} comes out as copy first, then paste; an empty map gives an
// empty list.
GVariant* shortcut_list(const std::map<std::string, std::string>& shortcuts) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, trigger] : shortcuts) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(id.c_str()));
        g_variant_builder_add(&properties, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
        g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &properties);
    }
    return g_variant_builder_end(&list);
}

// Wraps a reply as (response, results) with response 0. When `shortcuts` is given it becomes the
// results' only entry, under "shortcuts"; nullptr leaves results empty, which is how CreateSession
// answers.
GVariant* answer(GVariant* shortcuts) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (shortcuts != nullptr) g_variant_builder_add(&results, "{sv}", "shortcuts", shortcuts);
    return g_variant_new("(ua{sv})", 0u, &results);
}

void call(GDBusConnection* bus, const char*, const char* path, const char* interface, const char* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer);

// Answers 1 for every property read on every object, which covers the version property of both
// portal interfaces.
GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
    return g_variant_new_uint32(1);
}

// Only method calls and property reads are handled; no property can be set.
const GDBusInterfaceVTable table = {call, property, nullptr, {}};

void call(GDBusConnection* bus, const char*, const char* path, const char* interface, const char* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const std::string name = method;
    // Close is the Session interface's only method, so any call here closes the session at `path`:
    // its bindings go, and its object is unregistered so that the handle no longer answers.
    if (g_strcmp0(interface, "org.freedesktop.impl.portal.Session") == 0) {
        sessions.erase(path);
        if (auto found = session_objects.find(path); found != session_objects.end()) {
            g_dbus_connection_unregister_object(bus, found->second);
            session_objects.erase(found);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (g_strcmp0(interface, "org.pellora.test.PortalStandin") == 0) {
        const char* id = nullptr;
        g_variant_get(parameters, "(&s)", &id);
        std::string trigger;
        // Milliseconds of wall-clock time, since g_get_real_time counts microseconds; one stamp
        // serves both signals of every session.
        const guint64 now = static_cast<guint64>(g_get_real_time() / 1000);
        // Every session that bound the id is pressed. When several did, the answer is the trigger
        // of the last one in path order; when none did, no signal goes out and the answer is
        // empty.
        for (const auto& [session, shortcuts] : sessions) {
            auto found = shortcuts.find(id);
            if (found == shortcuts.end()) continue;
            trigger = found->second;
            // A press is reported as Activated and then Deactivated straight away, with the same
            // timestamp and empty options, sent to no particular destination.
            for (const char* signal : {"Activated", "Deactivated"})
                g_dbus_connection_emit_signal(bus, nullptr, backend_path, shortcuts_interface, signal,
                                              g_variant_new("(ost@a{sv})", session.c_str(), id, now,
                                                            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                              nullptr);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", trigger.c_str()));
        return;
    }
    if (name == "CreateSession") {
        const char* session = nullptr;
        // Of the four arguments only the session handle is used; the request handle, app id and
        // options are skipped with nullptr.
        g_variant_get(parameters, "(&o&o&s@a{sv})", nullptr, &session, nullptr, nullptr);
        // Creates the session's empty binding set, so Press and ListShortcuts see the session
        // before any BindShortcuts.
        sessions[session];
        // The Session interface is exported at the session handle itself, which is how Close
        // reaches `call` with that handle as `path`.
        session_objects[session] = g_dbus_connection_register_object(
            bus, session, g_dbus_node_info_lookup_interface(node, "org.freedesktop.impl.portal.Session"), &table,
            nullptr, nullptr, nullptr);
        g_dbus_method_invocation_return_value(invocation, answer(nullptr));
    } else if (name == "BindShortcuts") {
        const char* session = nullptr;
        GVariantIter* list = nullptr;
        g_variant_get(parameters, "(&o&oa(sa{sv})&s@a{sv})", nullptr, &session, &list, nullptr, nullptr);
        // Bindings accumulate: ids already bound and not named now are kept, and a repeated id
        // takes the new trigger. A session not created first gets a binding set here.
        auto& bound = sessions[session];
        const char* id = nullptr;
        GVariant* properties = nullptr;
        while (g_variant_iter_next(list, "(&s@a{sv})", &id, &properties)) {
            const char* trigger = "";
            // With no preferred_trigger the shortcut is bound to the empty string, which Press
            // then answers for it.
            g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
            bound[id] = trigger;
            // `@a{sv}` hands out a new reference for each entry, so each is released here; the map
            // keeps its own copy of `id`.
            g_variant_unref(properties);
        }
        g_variant_iter_free(list);
        // The answer lists every shortcut the session holds, not only the ones just bound.
        g_dbus_method_invocation_return_value(invocation, answer(shortcut_list(bound)));
    } else if (name == "ListShortcuts") {
        const char* session = nullptr;
        g_variant_get(parameters, "(&o&o)", nullptr, &session);
        // An unknown session answers an empty list, and operator[] leaves an empty entry for it.
        g_dbus_method_invocation_return_value(invocation, answer(shortcut_list(sessions[session])));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: portal-standin <bus name>\n");
        return 2;
    }
    GError* error = nullptr;
    node = g_dbus_node_info_new_for_xml(introspection, &error);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A failed parse or a missing session bus ends the process with status 1.
    if (node == nullptr || bus == nullptr) {
        std::fprintf(stderr, "portal-standin: %s\n", error ? error->message : "no session bus");
        return 1;
    }
    // The portal interface and the test's own interface live at separate paths but share `table`,
    // so both reach `call`.
    g_dbus_connection_register_object(bus, backend_path, g_dbus_node_info_lookup_interface(node, shortcuts_interface),
                                      &table, nullptr, nullptr, nullptr);
    g_dbus_connection_register_object(bus, "/org/pellora/test",
                                      g_dbus_node_info_lookup_interface(node, "org.pellora.test.PortalStandin"), &table,
                                      nullptr, nullptr, nullptr);
    // The name last: whoever waits for it finds every object in place.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", argv[1], 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // A failed RequestName call ends the process with status 1.
    if (owned == nullptr) {
        std::fprintf(stderr, "portal-standin: %s\n", error->message);
        return 1;
    }
    g_variant_unref(owned);
    // Ends with its bus.
    g_signal_connect(bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer) { std::exit(0); }),
                     nullptr);
    // Runs until the process exits, which happens through the closed handler above once the bus
    // goes away.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
