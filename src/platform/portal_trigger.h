#pragma once

#include <string>

#include "platform/key_chord.h"

namespace pellora {

// The chord as the desktop's shortcut portal names a preferred trigger: modifiers CTRL, ALT, SHIFT, LOGO and the
// key's keysym name, joined by "+" ("CTRL+ALT+a", "LOGO+F1", "SHIFT+Page_Up"). Empty for a key it cannot name.
std::string portal_trigger_text(const KeyChord& chord);

}  // namespace pellora
