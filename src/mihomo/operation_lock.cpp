/*
 * Grants the operation lock only to the newest ticket, and only while operations have not ended.
 */
#include "mihomo/operation_lock.h"

namespace pellora {

std::optional<ProxyOperationGuard> ProxyOperations::lock(ProxyTicket ticket) {
    ProxyOperationGuard guard(mutex_);
    // Checked after the mutex is acquired, so a ticket overtaken while waiting gets nothing.
    // Returning the guard hands the held lock to the caller.
    if (ended_ || !is_current(ticket)) return std::nullopt;
    return guard;
}

}  // namespace pellora
