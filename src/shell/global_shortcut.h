#pragma once

#include <atomic>
#include <mutex>
#include <string_view>

#include "config/settings_store.h"
#include "platform/app_handle.h"
#include "platform/main_window_control.h"
#include "platform/result.h"
#include "platform/worker_pool.h"

namespace pellora {

// The global shortcut: a key chord or a side mouse button that shows or hides the main window.

class GlobalShortcut {
public:
    // The toggles run on `workers`; the shortcut is kept in `settings`. Both must outlive the window.
    GlobalShortcut(WorkerPool& workers, SettingsStore& settings) : workers_(workers), settings_(settings) {}

    // Gives the global-shortcut service its handlers (the chord with its press guard, the side button), then
    // registers the saved shortcut. The stored setting is never changed here. The handlers use this object and
    // `app`, which must outlive the window.
    Status restore(AppHandle& app);

    // Changing the shortcut: the live registration first, the stored setting only after it worked. Calls are
    // serialised as a whole, so the stored shortcut always matches the registered one.
    Status register_shortcut(AppHandle& app, std::string_view shortcut);
    Status clear(AppHandle& app);

    // While the user records a shortcut, the live one lets go of its keys and button, so pressing the shortcut
    // already set reaches the recorder instead of hiding the window; ending the recording registers the stored
    // shortcut again.
    Status set_recording(AppHandle& app, bool recording);

private:
    // Registers the stored shortcut with the window's service. Under `change_lock_` or before any change.
    Status register_stored(MainWindowControl& control);

    // Called on the main thread. The toggle reads config.json and may save it, so it runs on a worker; the window
    // controls it uses carry their own work to the main thread.
    void handle_trigger(AppHandle& app);
    void handle_chord(AppHandle& app, ShortcutState state);

    WorkerPool& workers_;
    SettingsStore& settings_;
    // Set while a key chord is held down; a held chord repeats its press, and only the first one toggles.
    std::atomic<bool> pressed_{false};
    // Serialises every change of the global shortcut from the unregistering to the store, so two overlapping
    // changes cannot leave config.json naming another shortcut than the one that is live.
    std::mutex change_lock_;
    // One toggle at a time: each one decides from the state the one before it left.
    std::mutex toggle_lock_;
    // Set while a recording runs; the shortcut's presses then do nothing.
    std::atomic<bool> recording_{false};
};

}  // namespace pellora
