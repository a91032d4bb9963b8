#include "platform/gtk/engine_painting.h"

#include <strings.h>

#include <cstdlib>
#include <system_error>

namespace pellora {
namespace {

constexpr const char* cpu_painting_variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

bool has_render_node(const std::filesystem::path& device_folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(device_folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

}  // namespace

bool paints_on_cpu(const std::filesystem::path& device_folder, const char* always_software) {
    bool forced = false;
    for (const char* yes : {"1", "y", "yes", "t", "true"})
        forced = forced || (always_software != nullptr && ::strcasecmp(always_software, yes) == 0);
    return forced || !has_render_node(device_folder);
}

void choose_engine_painting() {
    // On the software renderer the window's look (its shadows and blurs) took about 300 ms longer to reach the
    // screen at every start, and the web processes more memory, than painting the same frames on the CPU.
    if (paints_on_cpu("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"))) ::setenv(cpu_painting_variable, "1", 0);
}

}  // namespace pellora
