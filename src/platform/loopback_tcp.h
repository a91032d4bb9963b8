#pragma once

#include <chrono>
#include <cstdint>

#include "platform/result.h"

// TCP on 127.0.0.1 the way the proxy core uses it: whether a port accepts connections, and listeners that hold
// ports. Safe from any thread.
namespace pellora {

// One connection attempt to 127.0.0.1:`port`, given up after `limit`; the connection is closed at once.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds limit);

// A listening TCP socket on 127.0.0.1, opened the way the core opens its own (address reuse on, so a port left in
// TIME_WAIT by a stopped core still counts as free). Closed when it goes away.
class LoopbackListener {
public:
    // Port 0 lets the system choose; the error is the system's text.
    static Result<LoopbackListener> bind(std::uint16_t port);

    // The port it listens on; the error is the system's text.
    Result<std::uint16_t> port() const;

    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&&) = delete;
    ~LoopbackListener();

private:
    explicit LoopbackListener(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace pellora
