#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <filesystem>

namespace pellora {

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

DescriptorUse descriptor_use() {
    DescriptorUse use;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        use.limit = limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : limit.rlim_cur;
    std::error_code error;
    // The listing's own descriptor is counted too, which errs on the safe side.
    std::filesystem::directory_iterator entry("/proc/self/fd", error);
    // Not even the listing could be opened: nothing is free.
    if (error) {
        use.open = use.limit;
        return use;
    }
    for (const std::filesystem::directory_iterator end; !error && entry != end; entry.increment(error)) ++use.open;
    return use;
}

bool has_descriptor_headroom(const DescriptorUse& use, std::size_t needed) {
    return use.open < use.limit && use.limit - use.open >= needed;
}

}  // namespace pellora
