#include "platform/transfer_registry.h"

namespace pellora {

TransferRegistration::~TransferRegistration() {
    if (id_ != 0) registry_->unregister(id_);
}

void TransferRegistry::unregister(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    stops_.erase(id);
}

std::optional<TransferRegistration> TransferRegistry::register_transfer(std::function<void()> stop) {
    std::lock_guard lock(mutex_);
    if (stopped_) return std::nullopt;
    const std::uint64_t id = next_id_++;
    stops_.emplace(id, std::move(stop));
    return TransferRegistration(*this, id);
}

void TransferRegistry::stop_all() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Each is called once: a stopped transfer stays stopped even if it lingers before unregistering.
    auto stops = std::move(stops_);
    stops_.clear();
    for (auto& [id, stop] : stops) stop();
}

void TransferRegistry::resume() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
}

bool TransferRegistry::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

}  // namespace pellora
