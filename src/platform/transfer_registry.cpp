#include "platform/transfer_registry.h"

#include <map>
#include <mutex>

namespace pellora {

// The registered stop functions; the registry and every registration share it.
struct TransferRegistration::Stops {
    // Held while stop functions run, so an unregistering owner waits until its function has returned.
    std::recursive_mutex mutex;
    bool stopped = false;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::function<void()>> stops;
};

TransferRegistration::~TransferRegistration() {
    if (id_ == 0) return;
    std::lock_guard lock(stops_->mutex);
    stops_->stops.erase(id_);
}

TransferRegistry::TransferRegistry() : stops_(std::make_shared<TransferRegistration::Stops>()) {}

std::optional<TransferRegistration> TransferRegistry::register_transfer(std::function<void()> stop) {
    std::lock_guard lock(stops_->mutex);
    if (stops_->stopped) return std::nullopt;
    const std::uint64_t id = stops_->next_id++;
    stops_->stops.emplace(id, std::move(stop));
    return TransferRegistration(stops_, id);
}

void TransferRegistry::stop_all() {
    std::lock_guard lock(stops_->mutex);
    stops_->stopped = true;
    // Each is called once: a stopped transfer stays stopped even if it lingers before unregistering.
    auto stops = std::move(stops_->stops);
    stops_->stops.clear();
    for (auto& [id, stop] : stops) stop();
}

void TransferRegistry::resume() {
    std::lock_guard lock(stops_->mutex);
    stops_->stopped = false;
}

bool TransferRegistry::stopped() const {
    std::lock_guard lock(stops_->mutex);
    return stops_->stopped;
}

}  // namespace pellora
