#include "mihomo/operation_lock.h"

#include <atomic>

namespace pellora {
namespace {

std::atomic<ProxyTicket> generation{0};
std::atomic<bool> operations_ended{false};

std::mutex& operation_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

ProxyTicket take_proxy_ticket() { return generation.fetch_add(1) + 1; }

bool is_current_proxy_ticket(ProxyTicket ticket) { return generation.load() == ticket; }

std::optional<ProxyOperationGuard> lock_mihomo_operations(ProxyTicket ticket) {
    ProxyOperationGuard guard(operation_mutex());
    if (operations_ended || !is_current_proxy_ticket(ticket)) return std::nullopt;
    return guard;
}

void end_proxy_operations() { operations_ended = true; }

ProxyOperationGuard lock_proxy_operations() { return ProxyOperationGuard(operation_mutex()); }

}  // namespace pellora
