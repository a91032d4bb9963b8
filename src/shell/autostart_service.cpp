#include "shell/autostart_service.h"

#include "build_config.h"
#include "platform/autostart.h"
#include "platform/own_executable.h"
#include "platform/program_layout.h"

namespace pellora {

Status AutostartService::register_entry(bool enabled) {
    if (!enabled) return disable_autostart(build_config::identifier);
    auto executable = current_executable();
    RETURN_IF_ERROR(executable);
    // Named through the launcher an update leaves in place, so start at login survives the next version.
    return enable_autostart(build_config::identifier, build_config::product_name, stable_launcher(executable.value()));
}

Status AutostartService::set(bool enabled) {
    std::lock_guard lock(lock_);
    RETURN_IF_ERROR(register_entry(enabled));
    auto stored = store_autostart(settings_, enabled);
    RETURN_IF_ERROR(stored);
    return {};
}

Status AutostartService::restore() {
    std::lock_guard lock(lock_);
    return register_entry(settings_.load().autostart);
}

}  // namespace pellora
