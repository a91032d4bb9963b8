#pragma once

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

// Reading a subscription's YAML. The text comes from a server the user does not control, so it is read as a
// stream of events (libyaml) and only the `proxies` value and the anchored values it may refer to are built.
// Aliases and merge keys are resolved as any YAML reader does, but every value that resolving produces is counted
// as it is produced, against a budget tied to the document's own size: a document that would expand (the alias
// bomb) is refused before it costs anything, and what a document costs grows with its length. Safe from any
// thread.
namespace pellora {

struct SubscriptionLimits {
    std::size_t max_depth = 32;  // collections nested in one another, anywhere in the document
    // Keys, values and collections built: inside `proxies` and in anchored values, aliases resolved. 24,000
    // entries of 25 values each; each entry is held flat once read (about 1 KB), so about 25 MB.
    std::size_t max_values = 600000;
    // Bytes of all keys and values built, aliases resolved: twice the largest document fetched.
    std::size_t max_text_bytes = std::size_t{64} * 1024 * 1024;
    // Values that aliases may add: this many times the document's own nodes read so far, and at least
    // `alias_floor`.
    std::size_t alias_ratio = 10;
    std::size_t alias_floor = 10000;
};

inline constexpr SubscriptionLimits SUBSCRIPTION_LIMITS{};

// How every notice about a subscription's form begins.
inline const std::string SUBSCRIPTION_FORMAT_PREFIX = "订阅格式不支持: ";

// The mark some editors put before a UTF-8 text, which the documents the core is given are read past.
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// `text` without the byte order marks it begins with.
std::string_view without_byte_order_marks(std::string_view text);

// Receives each element of a `proxies` sequence once it is complete, in document order; its number counts from 1.
// A failure stops the reading and is the reading's result.
using SubscriptionEntrySink = std::function<Status(YAML::Node entry, std::size_t number)>;

// What the reading saw of the document besides `proxies`.
struct SubscriptionDocumentShape {
    bool has_proxy_providers = false;  // a top-level `proxy-providers` key
    bool top_level_text = false;       // the top level is one scalar
    bool yaml_fault = false;           // the reading stopped at text that is no YAML
};

// The value under the first top-level `proxies` key of the text's first YAML document, built node for node as
// yaml-cpp would load it (tags, null scalars, key order and repeated keys alike), with aliases replaced by copies
// of their anchored values and merge keys (`<<`) replaced by the entries they merge in (entries of the mapping
// itself win, then earlier merged mappings). None when the top level is not a mapping or has no such key.
// With a sink, the elements of a `proxies` sequence go to the sink instead and the sequence comes back empty.
// `shape`, when given, receives what was seen of the rest of the document.
// Fails with a text beginning "订阅格式不支持: " for YAML that cannot be read (in Chinese, with the line and column
// of the fault in the text), an alias to no anchor, a merge key whose value is not a mapping or a list of
// mappings, and for a document past one of the limits; nothing is built past the point of failure.
Result<std::optional<YAML::Node>> read_subscription_proxies(std::string_view text,
                                                            const SubscriptionLimits& limits = SUBSCRIPTION_LIMITS,
                                                            const SubscriptionEntrySink& sink = {},
                                                            SubscriptionDocumentShape* shape = nullptr);

}  // namespace pellora
