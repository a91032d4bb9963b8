#pragma once

#include <memory>
#include <utility>

#include "downloads/download_proxy_source.h"
#include "mihomo/manager.h"

namespace pellora::testing {

// The real core's manager as downloads see it, as the application hands it to them.
class CoreProxySource : public DownloadProxySource {
public:
    explicit CoreProxySource(std::shared_ptr<MihomoManager> core) : core_(std::move(core)) {}
    bool is_up() const override { return core_->is_process_alive(); }
    std::optional<std::uint16_t> current_proxy_port() const override {
        auto route = core_->current_route();
        if (!route) return std::nullopt;
        return route->proxy_port;
    }

private:
    std::shared_ptr<MihomoManager> core_;
};

}  // namespace pellora::testing
