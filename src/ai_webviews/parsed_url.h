#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pellora {

// An absolute address as the views use it. `text` is the serialised form handed to the engine.
struct ParsedUrl {
    std::string text;
    std::string scheme;                 // lower case
    std::string host;                   // lower case for http(s), ws(s) and ftp; empty when the address has none
    std::optional<std::uint16_t> port;  // only when given and not the scheme's default
};

// Reads an absolute address by the web's URL rules, as far as the views need them: a scheme is required,
// the hierarchical web schemes need a host and a valid port. Fails with the rules' own error texts, such as
// "relative URL without a base", "empty host" or "invalid port number".
Result<ParsedUrl> parse_url(std::string_view input);

}  // namespace pellora
