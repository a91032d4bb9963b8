#include "commands/command_registry.h"

namespace pellora {

void register_command_bodies(const SetCommandBody& set_body) {
    (void)set_body;
}

}  // namespace pellora
