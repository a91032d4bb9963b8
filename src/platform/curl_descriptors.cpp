#include "platform/curl_descriptors.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <tuple>

#include "platform/atomic_file.h"

namespace pellora {
namespace {

// Where libcurl is loaded, found from one of its functions.
const void* libcurl_base() {
    static const void* const base = [] {
        Dl_info info{};
        return ::dladdr(reinterpret_cast<const void*>(&curl_version), &info) != 0 ? info.dli_fbase : nullptr;
    }();
    return base;
}

bool called_from_libcurl(const void* return_address) {
    Dl_info info{};
    return libcurl_base() != nullptr && ::dladdr(return_address, &info) != 0 && info.dli_fbase == libcurl_base();
}

int close_on_exec_for_libcurl(int type, const void* return_address) {
    return called_from_libcurl(return_address) ? type | SOCK_CLOEXEC : type;
}

}  // namespace

Status start_http_library() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] {
        code = curl_global_init(CURL_GLOBAL_DEFAULT);
        // Asked now, while nothing else runs, so that its lookup never happens in a transfer.
        (void)libcurl_base();
    });
    if (code != CURLE_OK) return Error{std::string("网络客户端初始化失败：") + curl_easy_strerror(code)};
    return {};
}

int open_connection_socket(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

Result<std::shared_ptr<const std::string>> certificate_bundle(const std::filesystem::path& path) {
    using Identity = std::tuple<dev_t, ino_t, off_t, std::int64_t, long>;
    static std::mutex mutex;
    static std::map<std::string, std::pair<Identity, std::shared_ptr<const std::string>>> read_before;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno_error();
    const Identity identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    {
        std::lock_guard lock(mutex);
        auto found = read_before.find(path.string());
        if (found != read_before.end() && found->second.first == identity) return found->second.second;
    }
    // Read without the lock: a slow disk holds up no other transfer.
    auto bytes = read_whole_file(path);
    if (!bytes) return std::move(bytes).take_error();
    auto shared = std::make_shared<const std::string>(std::move(bytes).value());
    std::lock_guard lock(mutex);
    read_before[path.string()] = {identity, shared};
    return shared;
}

}  // namespace pellora

// The program's own definitions of the two calls, found before the C library's by every shared library the
// program loads. The system call is made directly, as the C library's own functions do.
extern "C" int socket(int domain, int type, int protocol) {
    type = pellora::close_on_exec_for_libcurl(type, __builtin_return_address(0));
    return static_cast<int>(::syscall(SYS_socket, domain, type, protocol));
}

extern "C" int socketpair(int domain, int type, int protocol, int fds[2]) {
    type = pellora::close_on_exec_for_libcurl(type, __builtin_return_address(0));
    return static_cast<int>(::syscall(SYS_socketpair, domain, type, protocol, fds));
}
