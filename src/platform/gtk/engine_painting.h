// Where the engine paints page content: on the GPU through OpenGL (its default), or on the CPU.
#pragma once

#include <filesystem>

namespace pellora {

// Whether pages are better painted on the CPU: the machine has no GPU render node in `device_folder`, or
// `always_software` (the value of LIBGL_ALWAYS_SOFTWARE, null when unset) forces OpenGL into software. Either way
// OpenGL is the software renderer, and painting through it is CPU painting with a GL pipeline's costs on top.
bool paints_on_cpu(const std::filesystem::path& device_folder, const char* always_software);

// Has the engine paint on the CPU when paints_on_cpu() holds for this machine ("/dev/dri"); a choice already made
// in the environment stays. The engine reads it once per process, and its web processes inherit it, so this comes
// before the first web view, while no other thread reads the environment.
void choose_engine_painting();

}  // namespace pellora
