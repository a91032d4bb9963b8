#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pellora {

// Why a page of an AI view could not be shown, told the way a user can act on it.
enum class LoadErrorKind : std::uint8_t {
    NoNetwork,           // the computer has no network at all
    HostNotFound,        // the site's name does not resolve
    ConnectionRefused,   // the site refused the connection
    ProxyUnreachable,    // the local proxy did not take the connection
    ProxyFailed,         // the proxy took it but could not reach the site
    TimedOut,            // nothing came back in time
    ConnectionLost,      // the connection broke off
    InsecureConnection,  // the secure connection could not be set up
    ServerError,         // the site answered with an error status that cannot be shown as a page
    PageKeptEnding,      // the engine's process for the page ended again and again
    Other,
};

// One failed page load of a view.
struct LoadError {
    LoadErrorKind kind = LoadErrorKind::Other;
    std::string url;            // the address that failed; the retry loads it again
    bool via_proxy = false;     // the load went through the view's proxy
    std::optional<int> status;  // the HTTP status, for an error answer
    std::string detail;         // the engine's own description, shown only on request
};

}  // namespace pellora
