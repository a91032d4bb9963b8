// Where the engine paints page content: on the GPU through OpenGL (its default), or on the CPU.
#pragma once

#include <filesystem>

namespace pellora {

// The engine's switch to CPU painting, read once per process and inherited by its web processes.
inline constexpr const char* cpu_painting_variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether pages are better painted on the CPU: the machine has no GPU render node in `device_folder`, or
// `always_software` (the value of LIBGL_ALWAYS_SOFTWARE, null when unset) forces OpenGL into software. Either way
// OpenGL is the software renderer, and painting through it is CPU painting with a GL pipeline's costs on top.
bool paints_on_cpu(const std::filesystem::path& device_folder, const char* always_software);

// paints_on_cpu() for this machine ("/dev/dri") and this process's environment.
bool machine_paints_on_cpu();

// Sets cpu_painting_variable when machine_paints_on_cpu() holds; a choice already made in the environment stays.
// Called where the desktop is made: before the first web view, while the program's worker threads are still idle.
void choose_engine_painting();

}  // namespace pellora
