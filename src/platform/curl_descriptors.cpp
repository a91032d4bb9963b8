#include "platform/curl_descriptors.h"

#include <curl/curl.h>
#include <link.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/atomic_file.h"
#include "platform/file_reading.h"

namespace pellora {
namespace {

// A bundle of every public authority is about 200 KiB.
constexpr std::uint64_t LARGEST_CERTIFICATE_BUNDLE = std::uint64_t{16} * 1024 * 1024;

// The addresses libcurl's loaded segments take, found once from one of its functions. Asking where a caller lies
// is then a comparison: no loader lock is taken in the calls it guards.
struct AddressRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

int take_range_holding(dl_phdr_info* object, std::size_t, void* data) {
    auto* wanted = static_cast<std::pair<std::uintptr_t, AddressRange>*>(data);
    AddressRange range{UINTPTR_MAX, 0};
    bool holds = false;
    for (int index = 0; index < object->dlpi_phnum; ++index) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[index];
        if (segment.p_type != PT_LOAD) continue;
        const std::uintptr_t begin = object->dlpi_addr + segment.p_vaddr, end = begin + segment.p_memsz;
        range.begin = std::min(range.begin, begin);
        range.end = std::max(range.end, end);
        holds = holds || (wanted->first >= begin && wanted->first < end);
    }
    if (!holds) return 0;
    wanted->second = range;
    return 1;
}

const AddressRange& libcurl_range() {
    static const AddressRange range = [] {
        std::pair<std::uintptr_t, AddressRange> wanted{reinterpret_cast<std::uintptr_t>(&curl_version), {}};
        ::dl_iterate_phdr(take_range_holding, &wanted);
        return wanted.second;
    }();
    return range;
}

bool called_from_libcurl(const void* return_address) {
    const auto address = reinterpret_cast<std::uintptr_t>(return_address);
    return address >= libcurl_range().begin && address < libcurl_range().end;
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
        (void)libcurl_range();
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
    BoundedRead bytes = read_bounded_file(path, LARGEST_CERTIFICATE_BUNDLE);
    if (!bytes.ok())
        return Error{"证书文件 " + path.string() + " " + file_read_state_text(bytes, LARGEST_CERTIFICATE_BUNDLE)};
    auto shared = std::make_shared<const std::string>(std::move(bytes.bytes));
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
