#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "platform/result.h"

namespace pellora {

// The whole mihomo.yaml text: fixed settings, every node's entry as stored, one "Manual" selector group whose
// default is `node_name`, and the fixed rules. The text is the YAML emitter's for typed values (the node entries are
// written directly, to the same bytes); a text that would read back as anything but a text is quoted. Fails with
// the emitter's error text.
Result<std::string> mihomo_yaml_text(const std::vector<ProxyNode>& nodes, const std::string& node_name,
                                     std::uint16_t proxy_port, std::uint16_t controller_port,
                                     const std::string& secret);

}  // namespace pellora
