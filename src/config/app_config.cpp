/*
 * Supplies the fresh configuration and compares two stored node lists position by position.
 */
#include "config/app_config.h"

namespace pellora {

AppConfig default_config() { return AppConfig{}; }

// Lengths are compared first, then the cheap fields, so the costly `raw` comparison runs only for
// otherwise equal nodes.
bool nodes_equal(const std::vector<ProxyNode>& left, const std::vector<ProxyNode>& right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const ProxyNode& a = left[i];
        const ProxyNode& b = right[i];
        if (a.port != b.port || a.name != b.name || a.node_type != b.node_type || a.server != b.server) return false;
        if (!flat_values_equal(a.raw.root(), b.raw.root())) return false;
    }
    return true;
}

}  // namespace pellora
