#pragma once

#include <cstdint>

namespace pellora {

// Why the engine's process behind a page (the window's own or a site's) ended.
enum class PageProcessEnd : std::uint8_t {
    Crashed,           // it crashed or was killed
    OutOfMemory,       // the engine ended it for using too much memory
    EndedUnanswering,  // the program ended it because it did not answer, or kept the processor busy while hidden
    MemoryReclaimed,   // the kernel ended it when memory ran out, which another page or program may have taken
};

}  // namespace pellora
