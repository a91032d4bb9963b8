#pragma once

#include <string>

#include "platform/result.h"

namespace pellora {

// Hands an address to the desktop's default handler for its scheme (the system browser, the mail program),
// through GIO and never through a shell. Fails with the desktop's own error text. Safe from any thread.
Status open_with_system_handler(const std::string& address);

}  // namespace pellora
