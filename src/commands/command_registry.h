#pragma once

#include <functional>
#include <string_view>

#include "commands/command_context.h"

namespace pellora {

using SetCommandBody = std::function<void(std::string_view name, CommandBody body)>;

// Gives every command that has been built its body.
void register_command_bodies(const SetCommandBody& set_body);

}  // namespace pellora
