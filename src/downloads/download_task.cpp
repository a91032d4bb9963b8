#include "downloads/download_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "downloads/download_naming.h"
#include "mihomo/manager.h"
#include "platform/ai_view_host.h"
#include "platform/atomic_file.h"

namespace pellora {
namespace {

constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(180);

struct PageContext {
    std::string cookie_header;
    std::optional<std::string> referer;
};

PageContext read_page_context(AppHandle& app, const std::string& label, const std::string& url) {
    PageContext page;
    AiViewHost* views = app.ai_views();
    if (views == nullptr) return page;
    if (auto cookies = views->view_cookies(label, url)) page.cookie_header = cookie_header_value(cookies.value());
    if (auto address = views->view_url(label); address && !address->empty() && is_safe_header_text(address.value()))
        page.referer = address.value();
    return page;
}

// The partial file beside the target: created fresh, never through a link planted at its name.
class PartialFile {
public:
    explicit PartialFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~PartialFile() { close(); }

    Status create() {
        ::unlink(path_.c_str());
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0) return Error{system_error_text(errno)};
        return {};
    }
    Status write(std::string_view bytes) { return write_all(fd_, bytes); }
    Status flush_and_close() {
        Status flushed = ::fsync(fd_) == 0 ? Status{} : Status{Error{system_error_text(errno)}};
        int result = ::close(fd_);
        fd_ = -1;
        if (flushed && result != 0) return Error{system_error_text(errno)};
        return flushed;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void remove() {
        close();
        ::unlink(path_.c_str());
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace

bool is_safe_header_text(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string cookie_header_value(const std::vector<PageCookie>& cookies) {
    std::string header;
    for (const auto& cookie : cookies) {
        if (!is_safe_header_text(cookie.name) || !is_safe_header_text(cookie.value)) continue;
        if (!header.empty()) header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

std::string url_origin(std::string_view url) {
    std::string scheme = url_scheme(url);
    if (scheme.empty() || url.substr(scheme.size() + 1, 2) != "//") return {};
    std::string_view authority = url.substr(scheme.size() + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string host(authority);
    std::string port;
    auto bracket = host.rfind(']');
    auto colon = host.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
    return scheme + "://" + host + ":" + port;
}

}  // namespace pellora
