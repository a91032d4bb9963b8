#pragma once

#include <cstddef>

#include "platform/result.h"

namespace pellora {

// Raises this process's soft limit of open descriptors to its hard limit: the engine opens several for every page
// and its processes, and the soft limit many sessions start with is far below what seven sites take.
void raise_descriptor_limit();

// How many descriptors are open now and how many may be.
struct DescriptorUse {
    std::size_t open = 0;
    std::size_t limit = 0;
};
DescriptorUse descriptor_use();

// Whether `use` leaves at least `needed` descriptors free.
bool has_descriptor_headroom(const DescriptorUse& use, std::size_t needed);

}  // namespace pellora
