#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pellora {

// A release newer than the running program, as the update manifest offers it.
struct UpdateRelease {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // the publication date as `release_date_text` renders it
    std::string download_url;
    std::string signature;  // base64 of a minisign signature file
};

// The manifest's platform entry this build installs from, e.g. "linux-x86_64".
std::string update_platform_key();

// Reads the manifest (format in the README). None when its version is not newer than `running_version`;
// otherwise this platform's entry must be there with an HTTPS address.
Result<std::optional<UpdateRelease>> read_update_manifest(std::string_view body, std::string_view running_version);

// An RFC 3339 date-time in its own offset as "2025-06-01 8:05:09.12 +08:00:00".
Result<std::string> release_date_text(std::string_view rfc3339);

// `endpoint` with "_ts=<milliseconds since 1970>" appended to its query (0 before 1970).
Result<std::string> update_endpoint_url(std::string_view endpoint, std::chrono::system_clock::time_point now);

// Accepts only absolute https addresses; the error names the address's own scheme problem.
Status require_https_url(std::string_view url);

}  // namespace pellora
