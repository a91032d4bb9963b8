#pragma once

#include <cstdint>
#include <optional>

namespace pellora {

// What a download asks of the proxy core: whether its process runs, and the local proxy port of the route it runs
// on. Downloads reach the core only through this, so they depend on no part of it. Safe from any thread.
class DownloadProxySource {
public:
    virtual ~DownloadProxySource() = default;
    virtual bool is_up() const = 0;
    // Nothing while no route is current.
    virtual std::optional<std::uint16_t> current_proxy_port() const = 0;
};

}  // namespace pellora
