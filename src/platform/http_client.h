#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/transfer_registry.h"

// The one HTTP client of the program (libcurl underneath). Only "http" and "https" are spoken, on redirects as
// well; every client has a connect limit and a total or low-speed limit of its choosing, talks to a proxy only
// when one is given, and caps whole documents at a size. Every transfer registers with the client's transfer
// registry, so stopping its transfers ends it at once (Cancelled, "程序正在退出") and refuses new ones. Every member is
// safe from any thread; a client may be shared, each call uses handles of its own.
namespace pellora {

struct HttpHeader {
    std::string name;
    std::string value;
};

// Ends a transfer that moves fewer than `bytes_per_second` for `period` (instead of a total limit, for large
// transfers whose length is unknown in advance).
struct HttpLowSpeedLimit {
    std::uint64_t bytes_per_second = 1;
    std::chrono::seconds period{30};
};

inline constexpr std::size_t DEFAULT_DOCUMENT_LIMIT = std::size_t{32} * 1024 * 1024;

struct HttpClientOptions {
    // Zero means no limit of our own (curl still gives up connecting after 300 s).
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds total_timeout{0};
    std::optional<HttpLowSpeedLimit> low_speed_limit;
    // Every request, whatever its scheme, goes through this proxy ("http://127.0.0.1:7890"). Without one no
    // proxy is used at all, whatever the environment says.
    std::optional<std::string> proxy;
    // Follow the environment's proxy variables, never for loopback addresses. Ignored when `proxy` is given.
    bool use_environment_proxy = false;
    std::string user_agent;
    bool follow_redirects = true;
    long max_redirects = 10;
    // Largest body that `send` keeps; a larger one fails as HttpFailure::TooLarge.
    std::size_t document_limit = DEFAULT_DOCUMENT_LIMIT;
    // Speak "https" only, on redirects as well (update traffic).
    bool https_only = false;
    // A PEM bundle trusted instead of the system's CA store; empty: the system's store.
    std::string ca_file;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent as given: cookies, Referer, Authorization and so on.
    std::vector<HttpHeader> headers;
    // A body is sent as given; the caller names its Content-Type among the headers.
    std::optional<std::string> body;
};

enum class HttpFailure {
    None,
    Transport,  // no response head arrived: refused, unreachable, TLS, timeout, other scheme, bad proxy
    Body,       // the head arrived, then the body broke off or ran out of time
    TooLarge,   // the body passed the document limit
    Cancelled,  // the caller's cancel flag, one of its handlers, or the program's end stopped the transfer
};

struct HttpOutcome {
    HttpFailure failure = HttpFailure::None;
    std::string error;  // the client's own text when failure is not None
    long status = 0;    // status of the final response head; 0 when none arrived
    std::vector<HttpHeader> headers;  // headers of the final response
    std::string body;                 // the whole body (`send` and `send_all` only)
    std::string effective_url;        // the address after redirects

    bool ok() const { return failure == HttpFailure::None; }
    bool success_status() const { return status >= 200 && status <= 299; }
    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// What `stream` tells its caller while a body arrives.
struct HttpStreamHandlers {
    // The final response head, once, before any data. False stops the transfer (Cancelled).
    std::function<bool(const HttpOutcome& head)> on_head;
    // A chunk of the body. False stops the transfer (Cancelled), e.g. when it cannot be written.
    std::function<bool(std::string_view data)> on_data;
    // Bytes received so far and the expected total when the server named one.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
    // Checked while the transfer runs, also while nothing arrives; once true the transfer stops soon (Cancelled).
    const std::atomic<bool>* cancel = nullptr;
};

class HttpClient {
public:
    // Fails with "网络客户端初始化失败：…" when libcurl cannot start, or with "本地代理地址无效：…" for a proxy
    // address that is not an http(s) or socks address.
    // Its transfers register with `transfers`, which must outlive the client.
    static Result<HttpClient> create(TransferRegistry& transfers, HttpClientOptions options = {});

    const HttpClientOptions& options() const { return options_; }

    // One request; the whole body is kept (up to the document limit). Blocks the calling thread.
    HttpOutcome send(const HttpRequest& request) const;
    // One request whose body goes to the handlers chunk by chunk; `body` of the result stays empty.
    HttpOutcome stream(const HttpRequest& request, const HttpStreamHandlers& handlers) const;
    // Many requests on the calling thread, at most `max_parallel` in flight at once: they start in list order and
    // each finished one lets the next start. `on_done` gets the request's index and outcome, in the order the
    // requests finish, on the calling thread.
    void send_all(const std::vector<HttpRequest>& requests, std::size_t max_parallel,
                  const std::function<void(std::size_t index, HttpOutcome outcome)>& on_done) const;

private:
    HttpClient(TransferRegistry& transfers, const HttpClientOptions& options)
        : transfers_(&transfers), options_(options) {}
    TransferRegistry* transfers_;
    HttpClientOptions options_;
};

// What separates the client's Chinese sentence from the library's own words in its failure texts
// ("无法连接到服务器，请检查网络连接后重试。详细信息：Failed to connect …").
inline constexpr std::string_view HTTP_DETAILS_MARK = "。详细信息：";

// "HTTP 404（找不到请求的内容）": a status as the user reads it, with Chinese words for the common ones.
std::string http_status_text(long status);

// "Not Found" for 404 and so on; empty for a status without a standard phrase. Never shown to the user.
std::string_view http_reason_phrase(long status);

// application/x-www-form-urlencoded form of one text: letters, digits and "*-._" stay, a space becomes "+",
// every other byte "%XX" with upper-case digits.
std::string form_urlencode(std::string_view text);

// The address with the pairs appended to its query ("?" or "&"), a fragment kept at the end. Fails with the
// URL parser's message when the address cannot be parsed; schemes are not judged here.
Result<std::string> add_query_pairs(const std::string& url,
                                    const std::vector<std::pair<std::string, std::string>>& pairs);

// The scheme of an absolute address as the URL parser reads it, in lower case; fails with the parser's message.
Result<std::string> parsed_url_scheme(const std::string& url);

// The body as text: decoded from the charset that `content_type` names (UTF-8 when it names none), malformed
// sequences replaced by U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

// The address with "_ts=<milliseconds since the epoch at `now`>" appended (0 before the epoch), so that no cache
// on the way answers with an older copy. Fails as add_query_pairs does.
Result<std::string> with_time_stamp(const std::string& url, std::chrono::system_clock::time_point now);

}  // namespace pellora
