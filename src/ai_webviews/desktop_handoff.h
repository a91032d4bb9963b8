#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "rules/user_gestures.h"

namespace pellora {

class TransferRegistry;

// Hands an address a page gave to the desktop's default handler: only http, https and mailto, only for a press
// of the user not yet spent on a hand-off, and a mailto address as `mailto_for_handoff` writes it. What is refused
// is dropped with one line on standard error. A handler that fails is what the user asked for and did not get:
// `tell_user` hears a Chinese sentence saying so (the system's reason as details), on the launch's thread.
// Nothing waits for the launch, which ends with `transfers` when the program quits. Safe from any thread.
void hand_to_desktop(TransferRegistry& transfers, const std::string& address, const GestureTicket& gesture,
                     const std::function<void(const std::string&)>& tell_user = {});

// What the user reads when no program opened the address: the sentence, then the system's reason as details.
std::string handoff_failure_text(const std::string& reason);

// A mailto address with only the fields that fill in a message (to, cc, bcc, subject, body, in-reply-to), their
// names compared once every escape is decoded, however they are cased; no fragment; every value escaped again,
// line breaks in header fields turned into blanks and those of the body written as an escaped CR LF.
std::string mailto_for_handoff(std::string_view address);

}  // namespace pellora
