#pragma once

#include <mutex>

#include "config/settings_store.h"
#include "platform/result.h"

namespace pellora {

// Start at login: the XDG autostart entry and the stored `autostart` setting, changed together. Safe from any
// thread; does file work, so never call it on the main thread.
class AutostartService {
public:
    // `settings` must outlive the service.
    explicit AutostartService(SettingsStore& settings) : settings_(settings) {}

    // Registers or removes the entry, then stores the setting; a failed registration stores nothing.
    Status set(bool enabled);
    // Brings the entry in line with the stored `autostart`, as a successful `set` would: from the very first start
    // the switch shows what is registered, and the entry follows a moved program.
    Status restore();

private:
    // Registers or removes the entry; the caller holds `lock_`.
    static Status register_entry(bool enabled);

    SettingsStore& settings_;
    // One writer of the entry at a time, so the entry and the stored setting end in the same state.
    std::mutex lock_;
};

}  // namespace pellora
