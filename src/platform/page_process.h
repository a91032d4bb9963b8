#pragma once

#include <cstdint>

namespace pellora {

// Why the engine's process behind a page (the window's own or a site's) ended.
enum class PageProcessEnd : std::uint8_t {
    Crashed,           // it crashed or was killed (the kernel's out-of-memory killer included)
    OutOfMemory,       // the engine ended it for using too much memory
    EndedUnanswering,  // the program ended it because it did not answer
};

}  // namespace pellora
