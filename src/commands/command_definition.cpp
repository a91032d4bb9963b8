#include "commands/command_definition.h"

namespace pellora {

Error state_not_managed(std::string_view command) {
    return Error{"state not managed for field `manager` on command `" + std::string(command) +
                 "`. You must call `.manage()` before using this command"};
}

}  // namespace pellora
