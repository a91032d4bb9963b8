#include "platform/portal_trigger.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// The desktop's portal reads a preferred trigger as modifiers and a keysym name; one it cannot read binds nothing.
TEST(PortalTrigger, NamesTheChordAsTheDesktopReadsIt) {
    const struct {
        KeyChord chord;
        const char* text;
    } cases[] = {
        {{ChordControl | ChordAlt, "K"}, "CTRL+ALT+k"},
        {{ChordSuper | ChordShift, "F12"}, "SHIFT+LOGO+F12"},
        {{ChordControl, "7"}, "CTRL+7"},
        {{ChordAlt, "Space"}, "ALT+space"},
        {{ChordControl | ChordShift, "PageDown"}, "CTRL+SHIFT+Page_Down"},
        {{ChordControl, "ArrowLeft"}, "CTRL+Left"},
        {{ChordControl, "Enter"}, "CTRL+Return"},
        {{ChordAlt, ","}, "ALT+comma"},
        {{ChordAlt, "\\"}, "ALT+backslash"},
        {{ChordControl, "Fx"}, ""},
        {{ChordControl, "Menu"}, ""},
    };
    for (const auto& each : cases) EXPECT_EQ(portal_trigger_text(each.chord), each.text) << each.chord.key;
}

}  // namespace
}  // namespace pellora
