#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

// The order of changes to the proxy core. Every change takes a ticket, then waits for the one operation lock;
// only the newest ticket may act, so of several overlapping requests the last one wins. Safe from any thread.
namespace pellora {

using ProxyTicket = std::uint64_t;
using ProxyOperationGuard = std::unique_lock<std::mutex>;

// A ticket larger than every earlier one (the first is 1).
ProxyTicket take_proxy_ticket();
// Whether no ticket has been taken since this one.
bool is_current_proxy_ticket(ProxyTicket ticket);

// Waits for the operation lock and keeps it while the ticket is still the newest and operations have not ended;
// otherwise lets it go at once and gives none. A holder finishes its work even if newer tickets are taken meanwhile.
std::optional<ProxyOperationGuard> lock_mihomo_operations(ProxyTicket ticket);

// From now on no proxy operation acts: `lock_mihomo_operations` gives none, to waiting callers as well. Called
// once the update installer has taken over, until the program ends.
void end_proxy_operations();

// Waits for the operation lock whatever the tickets say, for work that must not run between the steps of a proxy
// change (stopping and restarting the core around an update).
ProxyOperationGuard lock_proxy_operations();

}  // namespace pellora
