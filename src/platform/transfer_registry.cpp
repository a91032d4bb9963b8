#include "platform/transfer_registry.h"

#include <map>
#include <mutex>

namespace pellora {
namespace {

struct Registry {
    // Held while stop functions run, so an unregistering owner waits until its function has returned.
    std::recursive_mutex mutex;
    bool stopped = false;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::function<void()>> stops;
};

Registry& registry() {
    static auto* instance = new Registry();
    return *instance;
}

}  // namespace

TransferRegistration::~TransferRegistration() {
    if (id_ == 0) return;
    Registry& transfers = registry();
    std::lock_guard lock(transfers.mutex);
    transfers.stops.erase(id_);
}

std::optional<TransferRegistration> register_transfer(std::function<void()> stop) {
    Registry& transfers = registry();
    std::lock_guard lock(transfers.mutex);
    if (transfers.stopped) return std::nullopt;
    const std::uint64_t id = transfers.next_id++;
    transfers.stops.emplace(id, std::move(stop));
    return TransferRegistration(id);
}

void stop_all_transfers() {
    Registry& transfers = registry();
    std::lock_guard lock(transfers.mutex);
    transfers.stopped = true;
    // Each is called once: a stopped transfer stays stopped even if it lingers before unregistering.
    auto stops = std::move(transfers.stops);
    transfers.stops.clear();
    for (auto& [id, stop] : stops) stop();
}

void allow_transfers() {
    Registry& transfers = registry();
    std::lock_guard lock(transfers.mutex);
    transfers.stopped = false;
}

bool transfers_stopped() {
    Registry& transfers = registry();
    std::lock_guard lock(transfers.mutex);
    return transfers.stopped;
}

}  // namespace pellora
