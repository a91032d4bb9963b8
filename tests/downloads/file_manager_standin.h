#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellora::testing {

// A file manager on the session bus that answers org.freedesktop.FileManager1.ShowItems and records the URIs,
// served from a thread and main context of its own so that callers may block on it. A slow one holds each call
// until `release` or until `answer_after` has passed, whichever comes first.
class FileManagerStandIn {
public:
    // With zero, each call is answered inside its own handler; a positive value arms one timer of
    // that many milliseconds per call.
    explicit FileManagerStandIn(std::chrono::milliseconds answer_after = std::chrono::milliseconds(0))
        : answer_after_(answer_after) {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        // Ownership may wait for a stand-in of another test to go; owned() tells whether it came.
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return owned_ || failed_; });
    }
    ~FileManagerStandIn() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock because the serve loop checks stopping_ under the same lock
            // between iterations.
            stopping_ = true;
        }
        // Wakes the blocking g_main_context_iteration so the loop gets back to its stopping_
        // check; join then waits for the cleanup in serve().
        if (context_) g_main_context_wakeup(context_);
        thread_.join();
    }

    bool owned() {
        std::lock_guard lock(mutex_);
        return owned_;
    }
    // Returns a copy, so the test can keep it while the handler goes on appending.
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    // Calls answered so far (a slow stand-in holds the others).
    int answered() {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    // Answers every call held now, at once.
    void release() {
        g_main_context_invoke(context_, +[](gpointer data) {
            static_cast<FileManagerStandIn*>(data)->answer_held();
            return G_SOURCE_REMOVE;
        }, this);
    }

private:
    static constexpr const char* INTERFACE_XML =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
        "<arg type='s' name='StartupId' direction='in'/></method>"
        "</interface></node>";

    void serve() {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FileManagerStandIn*>(data);
                GVariantIter* uris = nullptr;
                const gchar* startup = nullptr;
                // The "as" gives a new iterator that must be freed below; "&s" borrows the
                // StartupId from parameters, and it is not kept.
                g_variant_get(parameters, "(as&s)", &uris, &startup);
                const gchar* uri = nullptr;
                {
                    std::lock_guard lock(self->mutex_);
                    while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.push_back(uri);
                }
                g_variant_iter_free(uris);
                // Left unanswered here, so the caller's ShowItems gets no reply until answer_held
                // runs.
                self->held_.push_back(invocation);
                if (self->answer_after_.count() == 0) {
                    self->answer_held();
                    return;
                }
                // Whenever a timer fires, it answers every held call, not just its own. With 500
                // ms and two calls 100 ms apart, both are answered at 500 ms, and the second timer
                // later finds held_ empty.
                GSource* timer = g_timeout_source_new(static_cast<guint>(self->answer_after_.count()));
                g_source_set_callback(
                    timer,
                    +[](gpointer held) {
                        static_cast<FileManagerStandIn*>(held)->answer_held();
                        return G_SOURCE_REMOVE;
                    },
                    self, nullptr);
                g_source_attach(timer, self->context_);
                g_source_unref(timer);
            },
            nullptr, nullptr, {}};
        guint object = 0, name = 0;
        if (bus && info) {
            object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
            // No DO_NOT_QUEUE flag, so if the name is held by someone else, the bus queues this
            // request instead of refusing it.
            name = g_bus_own_name_on_connection(
                bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                +[](GDBusConnection*, const gchar*, gpointer data) {
                    auto* self = static_cast<FileManagerStandIn*>(data);
                    std::lock_guard lock(self->mutex_);
                    self->owned_ = true;
                    self->changed_.notify_all();
                },
                +[](GDBusConnection* connection, const gchar*, gpointer data) {
                    auto* self = static_cast<FileManagerStandIn*>(data);
                    std::lock_guard lock(self->mutex_);
                    // A test running beside this one holds the name: the bus queues us until it lets go.
                    if (connection != nullptr && !self->owned_) return;
                    self->failed_ = true;
                    self->changed_.notify_all();
                },
                this, nullptr);
        } else {
            // With no bus or no parsed interface, nothing will ever own the name, so failing here
            // keeps the constructor from waiting the full 60 seconds.
            std::lock_guard lock(mutex_);
            failed_ = true;
            changed_.notify_all();
        }
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
            }
            g_main_context_iteration(context_, TRUE);
        }
        // Held calls are answered before the name and object go, so no caller is left waiting on a
        // dropped invocation.
        answer_held();
        if (name) g_bus_unown_name(name);
        if (object) g_dbus_connection_unregister_object(bus, object);
        if (info) g_dbus_node_info_unref(info);
        if (bus) g_object_unref(bus);
        // Dispatches whatever is already ready without blocking before the context is popped and
        // released.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // On the stand-in's own thread.
    void answer_held() {
        for (GDBusMethodInvocation* invocation : held_) {
            // Each invocation is answered once and then dropped by the clear below.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            std::lock_guard lock(mutex_);
            // Counted under mutex_ because answered() reads it from the test thread.
            ++answered_;
        }
        held_.clear();
    }

    const std::chrono::milliseconds answer_after_;
    std::vector<GDBusMethodInvocation*> held_;
    int answered_ = 0;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool owned_ = false;
    bool failed_ = false;
    bool stopping_ = false;
    std::vector<std::string> shown_;
};

}  // namespace pellora::testing
