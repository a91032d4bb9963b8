#include "platform/gtk/engine_painting.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

namespace pellora {
namespace {

bool has_render_node(const std::filesystem::path& device_folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(device_folder, error), end; !error && entry != end;
         entry.increment(error)) {
        // A node this user may not open (not in its group, or a link to nothing) leaves OpenGL in software too.
        if (entry->path().filename().string().starts_with("renderD") &&
            ::access(entry->path().c_str(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool paints_on_cpu(const std::filesystem::path& device_folder, const char* always_software) {
    constexpr std::array<const char*, 5> yes{"1", "y", "yes", "t", "true"};
    const bool forced = always_software != nullptr && std::any_of(yes.begin(), yes.end(), [&](const char* word) {
                            return ::strcasecmp(always_software, word) == 0;
                        });
    return forced || !has_render_node(device_folder);
}

bool machine_paints_on_cpu() { return paints_on_cpu("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE")); }

void choose_engine_painting() {
    // On the software renderer the window's look (its shadows and blurs) took about 300 ms longer to reach the
    // screen at every start, and the web processes more memory, than painting the same frames on the CPU.
    if (machine_paints_on_cpu()) ::setenv(cpu_painting_variable, "1", 0);
}

}  // namespace pellora
