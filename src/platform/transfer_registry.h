#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Everything the program waits on from outside (network transfers, calls to other desktop services) registers
// with the application's registry how to stop it, so that quitting can stop all of them at once and refuse new
// ones: the program then never waits on a slow server while it ends. Safe from any thread.
namespace pellora {

// The text a transfer ends with when it was stopped because the program ends.
inline constexpr const char* transfers_stopped_text = "程序正在退出";

class TransferRegistry;

// Keeps one stop function registered; destroying it unregisters. Once the destructor has returned the stop
// function is no longer running and will not be called. It may outlive its registry (a desktop call that finishes
// in a later main-loop turn than the program's end): it keeps the registry's list alive.
class TransferRegistration {
public:
    TransferRegistration(TransferRegistration&& other) noexcept : stops_(std::move(other.stops_)), id_(other.id_) {
        other.id_ = 0;
    }
    TransferRegistration& operator=(TransferRegistration&&) = delete;
    TransferRegistration(const TransferRegistration&) = delete;
    ~TransferRegistration();

private:
    friend class TransferRegistry;
    struct Stops;  // the registry's list, shared with its registrations
    TransferRegistration(std::shared_ptr<Stops> stops, std::uint64_t id) : stops_(std::move(stops)), id_(id) {}

    std::shared_ptr<Stops> stops_;
    std::uint64_t id_;
};

class TransferRegistry {
public:
    TransferRegistry();
    TransferRegistry(const TransferRegistry&) = delete;
    TransferRegistry& operator=(const TransferRegistry&) = delete;

    // Registers `stop`, which is called at most once, on whatever thread stops the transfers; it must only signal
    // (set a flag, wake a poll, cancel a call), never wait. None when transfers are stopped already: the caller
    // must then not start.
    std::optional<TransferRegistration> register_transfer(std::function<void()> stop);

    // Calls every registered stop function and refuses new registrations until `resume`.
    void stop_all();
    // Lets transfers start again after a quit that did not go through.
    void resume();
    bool stopped() const;

private:
    std::shared_ptr<TransferRegistration::Stops> stops_;
};

}  // namespace pellora
