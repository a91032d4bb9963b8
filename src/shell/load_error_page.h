#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The kind's name as the page carries it (data-kind), e.g. "timed-out".
std::string_view load_error_kind_name(LoadErrorKind kind);

// The page shown in place of the one that failed: Chinese, light or dark after the view's preferred scheme,
// saying what failed, with a retry that loads the address again on its own (the page reaches nothing native).
// Every outside text in it is escaped.
std::string load_error_page(const LoadError& error);

}  // namespace pellora
