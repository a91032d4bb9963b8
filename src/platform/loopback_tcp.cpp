/*
 * Probes and holds IPv4 loopback TCP ports. loopback_port_accepts makes one non-blocking connect
 * bounded by a poll timeout and always closes its socket; LoopbackListener owns a listening socket
 * from bind until destruction, and port() reads back the bound port, needed after binding port 0.
 */
#include "platform/loopback_tcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/atomic_file.h"

namespace pellora {
namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds limit) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in address = loopback_address(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // A non-blocking connect usually reports EINPROGRESS; poll waits for writability, then
    // SO_ERROR tells whether it succeeded.
    if (!connected && errno == EINPROGRESS) {
        pollfd watched{fd, POLLOUT, 0};
        // Anything but exactly one ready descriptor, whether a timeout or a poll error, leaves
        // connected false.
        if (::poll(&watched, 1, static_cast<int>(limit.count())) == 1) {
            int error = 0;
            socklen_t length = sizeof error;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::close(fd);
    return connected;
}

Result<LoopbackListener> LoopbackListener::bind(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno_error();
    // Wrapped before any later step can fail, so the error returns below close fd.
    LoopbackListener listener(fd);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = loopback_address(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
        return errno_error();
    return listener;
}

Result<std::uint16_t> LoopbackListener::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return errno_error();
    return ntohs(address.sin_port);
}

// The moved-from listener gets -1 so its destructor skips close.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace pellora
