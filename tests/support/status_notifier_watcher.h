/*
 * Puts a minimal StatusNotifier watcher on the session bus. The constructor parses its interface,
 * exports it at /StatusNotifierWatcher and then requests the well-known name, and the destructor
 * undoes these steps in reverse. Every method call succeeds with no reply values and nothing is
 * stored, so registered items are never listed; the properties answer a registered host, protocol
 * version 0 and an empty item list.
 */
#pragma once

#include <gio/gio.h>

namespace pellora::testing {

// A notification area on the test's session bus: the StatusNotifier watcher a desktop's panel runs, which takes
// every icon registered with it. Made before the application, on the thread that runs its main loop, so the
// application's tray finds it as a desktop's panel would be found.
class StatusNotifierWatcher {
public:
    StatusNotifierWatcher() {
        static constexpr const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
            <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
            <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
            <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
            <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
            <property name="ProtocolVersion" type="i" access="read"/>
            <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
            <signal name="StatusNotifierHostRegistered"/>
        </interface></node>)";
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        // On failure nothing is exported, and the destructor frees only what is non-null or
        // non-zero.
        if (bus_ == nullptr || node_ == nullptr) return;
        // Static so that the vtable outlives the registration; captureless lambdas convert to the
        // plain function pointers it needs.
        static const GDBusInterfaceVTable table = {
            +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                GDBusMethodInvocation* invocation,
                gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
            +[](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                gpointer) -> GVariant* {
                if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
                if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
                // Any other property, which here is RegisteredStatusNotifierItems, reads as an
                // empty string list.
                return g_variant_new_strv(nullptr, 0);
            },
            nullptr,
            {}};
        object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &table,
                                                    nullptr, nullptr, nullptr);
        // The name comes after the object, so a client that finds the name also finds the object.
        owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                              nullptr, nullptr, nullptr, nullptr);
    }
    ~StatusNotifierWatcher() {
        if (owner_ != 0) g_bus_unown_name(owner_);
        if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
        if (node_ != nullptr) g_dbus_node_info_unref(node_);
        if (bus_ != nullptr) g_object_unref(bus_);
    }
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

private:
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    unsigned object_ = 0;
    unsigned owner_ = 0;
};

}  // namespace pellora::testing
