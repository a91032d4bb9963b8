#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <yaml-cpp/yaml.h>

#include "platform/result.h"

// Reading a subscription's YAML. The text comes from a server the user does not control, so it is read as a
// stream of events (libyaml) and only the `proxies` value is built; YAML references inside that value are refused
// instead of expanded, and the reader stops at fixed bounds. What a document costs therefore grows with its length,
// never with what it would expand to. Safe from any thread.
namespace pellora {

struct SubscriptionLimits {
    std::size_t max_depth = 32;                  // collections nested in one another, anywhere in the document
    std::size_t max_proxies = 5000;              // entries of the `proxies` list
    std::size_t max_values = 100000;             // keys, values and collections inside `proxies`
    std::size_t max_text_bytes = 4 * 1024 * 1024;  // bytes of all keys and values inside `proxies`
};

inline constexpr SubscriptionLimits SUBSCRIPTION_LIMITS{};

// The value under the first top-level `proxies` key of the text's first YAML document, built node for node as
// yaml-cpp would load it (tags, null scalars, key order and repeated keys alike); none when the top level is not
// a mapping or has no such key. Fails with a text beginning "订阅格式不支持: " for YAML that cannot be read, for an
// anchor, an alias or a merge key anywhere inside `proxies`, and for a document past one of the limits; nothing
// is built past the point of failure.
Result<std::optional<YAML::Node>> read_subscription_proxies(std::string_view text,
                                                           const SubscriptionLimits& limits = SUBSCRIPTION_LIMITS);

}  // namespace pellora
