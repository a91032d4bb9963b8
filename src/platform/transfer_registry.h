#pragma once

#include <cstdint>
#include <functional>
#include <optional>

// Everything the program waits on from outside (network transfers, calls to other desktop services) registers
// here how to stop it, so that quitting can stop all of them at once and refuse new ones: the program then never
// waits on a slow server while it ends. Safe from any thread.
namespace pellora {

// The text a transfer ends with when it was stopped because the program ends.
inline constexpr const char* transfers_stopped_text = "程序正在退出";

// Keeps one stop function registered; destroying it unregisters. Once the destructor has returned the stop
// function is no longer running and will not be called.
class TransferRegistration {
public:
    explicit TransferRegistration(std::uint64_t id) : id_(id) {}
    TransferRegistration(TransferRegistration&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    TransferRegistration& operator=(TransferRegistration&&) = delete;
    TransferRegistration(const TransferRegistration&) = delete;
    ~TransferRegistration();

private:
    std::uint64_t id_;
};

// Registers `stop`, which is called at most once, on whatever thread stops the transfers; it must only signal
// (set a flag, wake a poll, cancel a call), never wait. None when transfers are stopped already: the caller must
// then not start.
std::optional<TransferRegistration> register_transfer(std::function<void()> stop);

// Calls every registered stop function and refuses new registrations until `allow_transfers`.
void stop_all_transfers();
// Lets transfers start again (a new application in the same process, or a quit that did not go through).
void allow_transfers();
bool transfers_stopped();

}  // namespace pellora
