#pragma once

#include <string>
#include <string_view>

#include "platform/user_gestures.h"

namespace pellora {

// Hands an address a page gave to the desktop's default handler: only http, https and mailto, only for a press
// of the user not yet spent on a hand-off, and a mailto address without its attachment fields. What is refused
// is dropped with one line on standard error, as is a handler that fails. Nothing waits for the launch, which
// ends with the transfers when the program quits. Safe from any thread.
void hand_to_desktop(const std::string& address, const GestureTicket& gesture);

// A mailto address without the header fields that ask the mail program to attach files ("attach",
// "attachment", however the name is cased or escaped); every other field stays as written.
std::string mailto_without_attachments(std::string_view address);

}  // namespace pellora
