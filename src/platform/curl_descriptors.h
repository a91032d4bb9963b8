#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/result.h"

// libcurl opens descriptors of its own. Every one of them must be close-on-exec from the moment it exists: the
// engine starts its network and web processes from another thread at any time, and each inherits whatever
// descriptor lacks the flag, keeping a connection open after we have closed our end.
//
// - Connections: curl asks `open_connection_socket` (CURLOPT_OPENSOCKETFUNCTION), which sets SOCK_CLOEXEC.
// - libcurl 7.88 also makes sockets no option reaches: each multi handle's wake-up pair (curl_multi_init, and
//   the one inside every easy handle), the threaded resolver's pair for every name it looks up, and the probe
//   that asks once whether IPv6 works. For those, this module defines `socket` and `socketpair` for the
//   program: a call that comes from libcurl itself gets SOCK_CLOEXEC in the same system call; every other
//   caller gets exactly what it asked for.
// - Certificates: OpenSSL opens the CA bundle for each connection without the flag, so the bundle is read
//   here through a close-on-exec descriptor and given to curl as bytes.
// - OpenSSL reads its configuration file without the flag once, in curl_global_init: `start_http_library`
//   runs that before any other thread exists.
namespace pellora {

// Initialises libcurl once for the process; the first call should come from main before any thread starts.
Status start_http_library();

// The socket curl connects with, close-on-exec from the start. Matches curl_opensocket_callback's ends.
int open_connection_socket(int family, int type, int protocol);

// The bytes of a PEM bundle, read through a close-on-exec descriptor and kept while the file stays the same
// (same inode, size and modification time). An error when it cannot be read.
Result<std::shared_ptr<const std::string>> certificate_bundle(const std::filesystem::path& path);

}  // namespace pellora
