#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

// The order of changes to one proxy core. Every change takes a ticket, then waits for the one operation lock;
// only the newest ticket may act, so of several overlapping requests the last one wins. Safe from any thread.
namespace pellora {

using ProxyTicket = std::uint64_t;
using ProxyOperationGuard = std::unique_lock<std::mutex>;

class ProxyOperations {
public:
    // A ticket larger than every earlier one (the first is 1).
    ProxyTicket take_ticket() { return generation_.fetch_add(1) + 1; }
    // Whether no ticket has been taken since this one.
    bool is_current(ProxyTicket ticket) const { return generation_.load() == ticket; }

    // Waits for the operation lock and keeps it while the ticket is still the newest and operations have not
    // ended; otherwise lets it go at once and gives none. A holder finishes its work even if newer tickets are
    // taken meanwhile.
    std::optional<ProxyOperationGuard> lock(ProxyTicket ticket);

    // From now on no proxy operation acts: `lock` gives none, to waiting callers as well. Called once the update
    // installer has taken over, until the program ends.
    void end() { ended_ = true; }

    // Waits for the operation lock whatever the tickets say, for work that must not run between the steps of a
    // proxy change (stopping and restarting the core around an update).
    ProxyOperationGuard lock_all() { return ProxyOperationGuard(mutex_); }

private:
    std::atomic<ProxyTicket> generation_{0};
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
};

}  // namespace pellora
