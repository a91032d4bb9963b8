/*
 * Implements an HTTP client on libcurl. Each request becomes a Transfer: prepare sets its options
 * and callbacks, perform drives it on a multi handle of its own, and finish turns the curl code
 * and the gathered head and body into an HttpOutcome. send keeps the whole body up to
 * document_limit, while stream passes the head, data and progress to caller handlers that may stop
 * the transfer. send_all runs many transfers on one multi handle, at most max_parallel at once.
 * Every transfer is registered with the TransferRegistry, so quitting wakes it and ends it as
 * stopped. The file also holds helpers for addresses, status texts and body decoding.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/ascii_text.h"
#include "platform/curl_descriptors.h"
#include "platform/transfer_registry.h"

namespace pellora {
namespace {

// These deleters let unique_ptr free each libcurl object with libcurl's own release function.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
    void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlText>;

// Strips ASCII whitespace from both ends; all-space input gives an empty string.
std::string trim_ascii(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

Status start_curl() { return start_http_library(); }

std::string url_error_text(CURLUcode code) { return curl_url_strerror(code); }

// The client's own texts: a Chinese sentence that says what happened and what to do, then libcurl's own words
// as details.
std::string failure_text(CURLcode code, const char* detail) {
    std::string sentence;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: sentence = "网络请求超时，请检查网络后重试"; break;
        case CURLE_COULDNT_CONNECT: sentence = "无法连接到服务器，请检查网络连接后重试"; break;
        case CURLE_COULDNT_RESOLVE_HOST: sentence = "无法解析服务器地址，请检查网络和 DNS 设置后重试"; break;
        case CURLE_COULDNT_RESOLVE_PROXY: sentence = "无法解析代理地址，请检查代理设置"; break;
        case CURLE_UNSUPPORTED_PROTOCOL: sentence = "只支持 http 和 https 地址"; break;
        case CURLE_URL_MALFORMAT: sentence = "网络地址无效，请检查地址是否正确"; break;
        case CURLE_TOO_MANY_REDIRECTS: sentence = "重定向次数过多，请稍后重试"; break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM: sentence = "TLS 连接失败，请检查系统时间和网络后重试"; break;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: sentence = "网络连接中断，请稍后重试"; break;
        case CURLE_RANGE_ERROR: sentence = "服务器不支持续传，请重新下载"; break;
        default: sentence = "网络请求失败，请稍后重试"; break;
    }
    // libcurl's detail text in the error buffer is preferred. An empty buffer falls back to curl's
    // generic text for the code, and the sentence and the detail are joined by HTTP_DETAILS_MARK.
    std::string detail_text = detail && *detail ? detail : curl_easy_strerror(code);
    return sentence + std::string(HTTP_DETAILS_MARK) + detail_text;
}

// One transfer: its handle, its request data and what came back so far.
struct Transfer {
    // Points into the client's options and to the caller's handlers, both of which outlive the
    // transfer within each call.
    const HttpClientOptions* options = nullptr;
    const HttpStreamHandlers* handlers = nullptr;  // none: keep the whole body
    // The trusted bundle's bytes, which curl reads without a copy: declared first, so they outlive the handle.
    std::shared_ptr<const std::string> certificates;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    // libcurl writes its detail text here on failure; the zero fill means an empty text when it
    // writes nothing.
    char error_buffer[CURL_ERROR_SIZE] = {};

    // These fields hold the head being read. They reset at each status line, so after redirects or
    // interim answers only the last head remains.
    long head_status = 0;
    std::vector<HttpHeader> head_headers;
    bool final_head = false;     // a head that is not a followed redirect or an interim answer has ended
    bool head_reported = false;  // on_head has been called
    bool too_large = false;
    bool stopped_by_caller = false;
    bool stopped_for_exit = false;
    // Filled as the head and body arrive, then moved out by finish.
    HttpOutcome outcome;
};

// libcurl calls this once per header line of every head, including redirects and interim answers,
// and once for the blank line that ends each head. Returning fewer bytes than given would make
// curl fail the transfer.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->head_headers.clear();
        transfer->final_head = false;
        auto space = line.find(' ');
        // The three characters after the first space are the status, so "HTTP/2 301 Moved" gives
        // 301. A line with no space gives 0.
        transfer->head_status =
            space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line.empty()) {
        const long status = transfer->head_status;
        bool redirect = false;
        if (transfer->options->follow_redirects && status >= 300 && status <= 399) {
            for (const auto& header : transfer->head_headers)
                if (ascii_lowercase(header.name) == "location") redirect = true;
        }
        // For example, a 301 with a Location header while redirects are followed is not final, a
        // 100 is not final, and a 200 is. A 3xx kept without following is final.
        transfer->final_head = status >= 200 && !redirect;
    } else {
        auto colon = line.find(':');
        if (colon != std::string_view::npos)
            transfer->head_headers.push_back({trim_ascii(line.substr(0, colon)), trim_ascii(line.substr(colon + 1))});
    }
    return size * count;
}

// Copies the status and headers into the outcome exactly once, before the first body bytes. A
// false answer from on_head marks the transfer as stopped by the caller.
bool report_head(Transfer& transfer) {
    if (transfer.head_reported) return true;
    transfer.head_reported = true;
    transfer.outcome.status = transfer.head_status;
    transfer.outcome.headers = transfer.head_headers;
    if (transfer.handlers && transfer.handlers->on_head && !transfer.handlers->on_head(transfer.outcome)) {
        transfer.stopped_by_caller = true;
        return false;
    }
    return true;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Returning 0 makes libcurl abort the transfer, which finish then reports from the flag that
    // was set.
    if (!report_head(*transfer)) return 0;
    // With handlers, the body goes to on_data and nothing is kept; with no on_data, the bytes are
    // accepted and dropped.
    if (transfer->handlers) {
        if (transfer->handlers->on_data && !transfer->handlers->on_data(std::string_view(data, length))) {
            transfer->stopped_by_caller = true;
            return 0;
        }
        return length;
    }
    // The limit is checked before appending. For example, with 100 bytes of room left, a 200-byte
    // chunk sets too_large and ends the transfer without keeping that chunk.
    if (transfer->outcome.body.size() + length > transfer->options->document_limit) {
        transfer->too_large = true;
        return 0;
    }
    transfer->outcome.body.append(data, length);
    return length;
}

// Progress is reported only for streams, because prepare switches the callback on only when there
// are handlers. Returning 1 aborts the transfer.
int on_progress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->handlers) return 0;
    if (transfer->handlers->cancel && transfer->handlers->cancel->load()) {
        transfer->stopped_by_caller = true;
        return 1;
    }
    // Progress waits until the head has been reported. A total of 0 means the size is unknown, so
    // the expected size stays empty.
    if (transfer->handlers->on_progress && transfer->head_reported) {
        std::optional<std::uint64_t> expected;
        if (total > 0) expected = static_cast<std::uint64_t>(total);
        transfer->handlers->on_progress(static_cast<std::uint64_t>(received), expected);
    }
    return 0;
}

// Sockets come from open_connection_socket; a negative descriptor becomes CURL_SOCKET_BAD, which
// fails that connection attempt.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    const int fd = open_connection_socket(address->family, address->socktype, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// The trusted certificates go to curl as bytes read here, since OpenSSL would open the bundle itself for every
// connection without close-on-exec. The folder of hashed certificates is not used: the bundle holds them all.
// False when the bundle cannot be read; the transfer then fails as an unverifiable one.
bool trust_certificates(Transfer& transfer, const std::string& ca_file) {
    CURL* easy = transfer.easy.get();
    std::string path = ca_file;
    // An empty ca_file means the bundle path libcurl was built with.
    if (path.empty()) {
        char* built_in = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &built_in) == CURLE_OK && built_in) path = built_in;
    }
    // Both the file and the folder settings are cleared, so the only trust source left is the blob
    // set below.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    if (path.empty()) return false;
    auto bundle = certificate_bundle(path);
    if (!bundle) return false;
    transfer.certificates = std::move(bundle).value();
    // With CURL_BLOB_NOCOPY, libcurl reads these bytes for the life of the handle.
    curl_blob blob{const_cast<char*>(transfer.certificates->data()), transfer.certificates->size(), CURL_BLOB_NOCOPY};
    return curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
}

// The transfer is returned even when curl_easy_init fails; callers check `easy` before running it.
std::unique_ptr<Transfer> prepare(const HttpClientOptions& options, const HttpRequest& request,
                                  const HttpStreamHandlers* handlers) {
    auto transfer = std::make_unique<Transfer>();
    transfer->options = &options;
    transfer->handlers = handlers;
    transfer->easy.reset(curl_easy_init());
    CURL* easy = transfer->easy.get();
    if (!easy) return transfer;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    const char* protocols = options.https_only ? "https" : "http,https";
    // The same protocol list binds the first address and every redirect target.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    trust_certificates(*transfer, options.ca_file);
    // NOSIGNAL keeps libcurl from using signals, which matters when transfers run off the main
    // thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The proxy's own answer to CONNECT is not the server's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects);
    // A zero or negative time-out leaves libcurl's default in place.
    if (options.connect_timeout.count() > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    if (options.total_timeout.count() > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    // The transfer is aborted when it stays below bytes_per_second for the whole period.
    if (options.low_speed_limit) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.low_speed_limit->bytes_per_second));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_limit->period.count()));
    }
    if (options.proxy) {
        curl_easy_setopt(easy, CURLOPT_PROXY, options.proxy->c_str());
    } else if (options.use_environment_proxy) {
        // The environment's proxy variables apply, but loopback addresses always go direct.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
    } else {
        // An empty proxy keeps libcurl from reading the environment's proxy variables.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    if (!options.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());

    // HEAD asks for no body. Any other method, or a GET with a body, names its verb explicitly; a
    // plain GET keeps libcurl's default.
    if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || request.body) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // The size is set before the copy so that libcurl copies exactly that many bytes,
        // including any NUL bytes in the body.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    }
    curl_slist* list = nullptr;
    for (const auto& header : request.headers) {
        // In libcurl's convention, "Name;" sends the header with an empty value, whereas "Name:"
        // would remove it.
        std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        list = curl_slist_append(list, line.c_str());
    }
    // Small bodies go at once; no waiting for a "100 Continue".
    if (request.body) list = curl_slist_append(list, "Expect:");
    transfer->header_list.reset(list);
    if (list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    // Progress callbacks are enabled only when there are handlers.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, handlers ? 0L : 1L);
    return transfer;
}

// On success, the status and headers come from libcurl and the last head. On failure, they are
// kept only when a final head was complete. The failure reason is chosen in priority order: too
// large, stopped for exit, stopped by the caller, then Body when a final head had arrived,
// otherwise Transport. For example, a connection that drops after a 200 head is a Body failure,
// while an unresolvable host is a Transport failure.
HttpOutcome finish(Transfer& transfer, CURLcode code) {
    HttpOutcome outcome = std::move(transfer.outcome);
    char* effective = nullptr;
    if (curl_easy_getinfo(transfer.easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        outcome.effective_url = effective;
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        outcome.status = status;
        outcome.headers = std::move(transfer.head_headers);
        // A body-less answer never reached the write callback.
        if (transfer.handlers && !transfer.head_reported && transfer.handlers->on_head) {
            transfer.head_reported = true;
            // A false answer from on_head here turns a completed transfer into a cancelled one.
            if (!transfer.handlers->on_head(outcome)) {
                outcome.failure = HttpFailure::Cancelled;
                outcome.error = "已取消";
            }
        }
        return outcome;
    }
    if (transfer.final_head) {
        outcome.status = transfer.head_status;
        outcome.headers = std::move(transfer.head_headers);
    }
    if (transfer.too_large) {
        outcome.failure = HttpFailure::TooLarge;
        outcome.error =
            "文档过大：超过 " + std::to_string(transfer.options->document_limit / (std::size_t{1024} * 1024)) + " MiB";
    } else if (transfer.stopped_for_exit) {
        outcome.failure = HttpFailure::Cancelled;
        outcome.error = transfers_stopped_text;
    } else if (transfer.stopped_by_caller) {
        outcome.failure = HttpFailure::Cancelled;
        outcome.error = "已取消";
    } else {
        outcome.failure = transfer.final_head ? HttpFailure::Body : HttpFailure::Transport;
        outcome.error = failure_text(code, transfer.error_buffer);
    }
    return outcome;
}

HttpOutcome not_started() {
    HttpOutcome outcome;
    outcome.failure = HttpFailure::Transport;
    outcome.error = "网络客户端初始化失败：无法创建请求";
    return outcome;
}

HttpOutcome refused_for_exit() {
    HttpOutcome outcome;
    outcome.failure = HttpFailure::Cancelled;
    outcome.error = transfers_stopped_text;
    return outcome;
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// How long a poll may sleep before the caller's cancel flag is looked at again; stopping for exit wakes it at
// once.
constexpr int POLL_INTERVAL_MS = 200;

// Registers a multi handle with the transfers that quitting stops: `stop` is set and the handle's poll woken.
std::optional<TransferRegistration> stop_on_exit(TransferRegistry& transfers, CURLM* multi, std::atomic<bool>& stop) {
    // The stop callback captures `stop` by reference, so callers must reset the registration
    // before `stop` goes out of scope. A refused registration is treated as an exit already under
    // way.
    return transfers.register_transfer([&stop, multi] {
        stop = true;
        curl_multi_wakeup(multi);
    });
}

// Runs one transfer on a multi handle of its own, so that stopping all transfers wakes it at once instead of
// waiting for the next byte or the next time-out.
CURLcode perform(TransferRegistry& transfers, Transfer& transfer) {
    MultiHandle multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    std::atomic<bool> stop{false};
    auto registration = stop_on_exit(transfers, multi.get(), stop);
    if (!registration) {
        transfer.stopped_for_exit = true;
        return CURLE_ABORTED_BY_CALLBACK;
    }
    CURL* easy = transfer.easy.get();
    // Failures to set up the multi handle are reported as CURLE_OUT_OF_MEMORY.
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    const std::atomic<bool>* cancel = transfer.handlers ? transfer.handlers->cancel : nullptr;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0) {
            int queued = 0;
            CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
            // Finishing with no CURLMSG_DONE message is reported as CURLE_GOT_NOTHING.
            result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_GOT_NOTHING;
            break;
        }
        if (stop) {
            transfer.stopped_for_exit = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (cancel && cancel->load()) {
            transfer.stopped_by_caller = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // The poll sleeps until socket activity, the interval passes, or the exit callback's
        // wakeup.
        curl_multi_poll(multi.get(), nullptr, 0, POLL_INTERVAL_MS, nullptr);
    }
    // The registration is dropped before `stop` and the multi handle go away. The easy handle is
    // removed from the multi handle before the multi handle is cleaned up at scope end.
    registration.reset();
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

}  // namespace

// Matches header names without regard to case and returns the first match; a header that is absent
// gives nullopt.
std::optional<std::string> HttpOutcome::header(std::string_view name) const {
    const std::string wanted = ascii_lowercase(name);
    for (const auto& entry : headers)
        if (ascii_lowercase(entry.name) == wanted) return entry.value;
    return std::nullopt;
}

// A proxy address is checked up front. It must parse as a URL, with unknown schemes allowed by the
// flag, and its scheme must be one of the six listed. So a socks5h address passes, while an ftp
// one is refused.
Result<HttpClient> HttpClient::create(TransferRegistry& transfers, HttpClientOptions options) {
    RETURN_IF_ERROR(start_curl());
    if (options.proxy) {
        UrlHandle url(curl_url());
        if (!url) return Error{"网络客户端初始化失败：无法解析代理地址"};
        CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, options.proxy->c_str(), CURLU_NON_SUPPORT_SCHEME);
        if (code != CURLUE_OK) return Error{"本地代理地址无效：" + url_error_text(code)};
        char* scheme_text = nullptr;
        curl_url_get(url.get(), CURLUPART_SCHEME, &scheme_text, 0);
        CurlString scheme(scheme_text);
        static constexpr std::array<std::string_view, 6> schemes = {"http",    "https",  "socks4",
                                                                    "socks4a", "socks5", "socks5h"};
        if (!scheme || std::find(schemes.begin(), schemes.end(), ascii_lowercase(scheme.get())) == schemes.end())
            return Error{"本地代理地址无效：不支持的代理协议"};
    }
    return HttpClient(transfers, options);
}

// Without handlers, the whole body is kept, up to document_limit.
HttpOutcome HttpClient::send(const HttpRequest& request) const {
    auto transfer = prepare(options_, request, nullptr);
    if (!transfer->easy) return not_started();
    const CURLcode code = perform(*transfers_, *transfer);
    return finish(*transfer, code);
}

HttpOutcome HttpClient::stream(const HttpRequest& request, const HttpStreamHandlers& handlers) const {
    auto transfer = prepare(options_, request, &handlers);
    if (!transfer->easy) return not_started();
    const CURLcode code = perform(*transfers_, *transfer);
    return finish(*transfer, code);
}

// on_done gets each index exactly once, on the calling thread, in the order the transfers end
// rather than in index order.
void HttpClient::send_all(const std::vector<HttpRequest>& requests, std::size_t max_parallel,
                          const std::function<void(std::size_t, HttpOutcome)>& on_done) const {
    if (requests.empty()) return;
    max_parallel = std::max<std::size_t>(max_parallel, 1);
    MultiHandle multi(curl_multi_init());
    if (!multi) {
        for (std::size_t index = 0; index < requests.size(); ++index) on_done(index, not_started());
        return;
    }
    std::atomic<bool> stop{false};
    auto registration = stop_on_exit(*transfers_, multi.get(), stop);
    if (!registration) {
        for (std::size_t index = 0; index < requests.size(); ++index) on_done(index, refused_for_exit());
        return;
    }
    struct Running {
        std::size_t index;
        std::unique_ptr<Transfer> transfer;
    };
    std::deque<Running> running;
    std::size_t next = 0;
    // Starts requests in index order until max_parallel are running. A request that cannot start
    // is reported at once, and the next one is tried. For example, with 5 requests and a limit of
    // 3, requests 0 to 2 start, and request 3 starts when the first of them ends.
    auto start_next = [&] {
        while (next < requests.size() && running.size() < max_parallel) {
            const std::size_t index = next++;
            auto transfer = prepare(options_, requests[index], nullptr);
            if (!transfer->easy || curl_multi_add_handle(multi.get(), transfer->easy.get()) != CURLM_OK) {
                on_done(index, not_started());
                continue;
            }
            running.push_back({index, std::move(transfer)});
        }
    };
    start_next();
    while (!running.empty()) {
        if (stop) {
            // Everything still running ends as stopped, and nothing more starts.
            for (auto& entry : running) {
                curl_multi_remove_handle(multi.get(), entry.transfer->easy.get());
                entry.transfer->stopped_for_exit = true;
                on_done(entry.index, finish(*entry.transfer, CURLE_ABORTED_BY_CALLBACK));
            }
            running.clear();
            while (next < requests.size()) on_done(next++, refused_for_exit());
            break;
        }
        int still_running = 0;
        curl_multi_perform(multi.get(), &still_running);
        bool started_more = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            auto found = std::find_if(running.begin(), running.end(), [&](const Running& entry) {
                return entry.transfer->easy.get() == message->easy_handle;
            });
            if (found == running.end()) continue;
            const CURLcode code = message->data.result;
            // The entry is moved out before it is erased, so its Transfer stays alive through
            // finish and the handle removal.
            Running done = std::move(*found);
            running.erase(found);
            curl_multi_remove_handle(multi.get(), done.transfer->easy.get());
            on_done(done.index, finish(*done.transfer, code));
            start_next();
            started_more = true;
        }
        // Requests added just now must be driven at once, not after the next socket event.
        if (!started_more && !running.empty() && !stop) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    // Dropped before `stop` and the multi handle go out of scope, since the registered callback
    // refers to both.
    registration.reset();
}

// Known codes get their own words, other 4xx and 5xx codes get a generic phrase, and anything else
// is the bare number, such as "HTTP 302".
std::string http_status_text(long status) {
    std::string_view words;
    switch (status) {
        case 400: words = "请求无效"; break;
        case 401: words = "需要登录"; break;
        case 403: words = "没有访问权限"; break;
        case 404: words = "找不到请求的内容"; break;
        case 405: words = "不支持这种请求"; break;
        case 408: words = "请求超时"; break;
        case 410: words = "内容已不存在"; break;
        case 413: words = "请求内容过大"; break;
        case 429: words = "请求过于频繁"; break;
        case 500: words = "服务器内部错误"; break;
        case 502: words = "网关错误"; break;
        case 503: words = "服务暂时不可用"; break;
        case 504: words = "网关超时"; break;
        default:
            if (status >= 500 && status <= 599)
                words = "服务器错误";
            else if (status >= 400 && status <= 499)
                words = "请求被拒绝";
            break;
    }
    std::string text = "HTTP " + std::to_string(status);
    if (!words.empty()) text += "（" + std::string(words) + "）";
    return text;
}

// Unknown codes give an empty view.
std::string_view http_reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

// Encodes text in form style: ASCII letters and digits and "*-._" stay as they are, a space
// becomes '+', and every other byte becomes %XX in uppercase hex. For example, "a b&" becomes
// "a+b%26".
std::string form_urlencode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            encoded += static_cast<char>(c);
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 0x0F];
        }
    }
    return encoded;
}

Result<std::string> add_query_pairs(const std::string& url,
                                    const std::vector<std::pair<std::string, std::string>>& pairs) {
    RETURN_IF_ERROR(start_curl());
    UrlHandle handle(curl_url());
    if (!handle) return Error{"out of memory"};
    // libcurl only validates the address here; the text itself is edited by hand below.
    CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return Error{url_error_text(code)};
    // The address is otherwise kept as written; libcurl would rewrite escapes in lower case.
    const std::size_t fragment = url.find('#');
    std::string head = url.substr(0, fragment);
    const std::string tail = fragment == std::string::npos ? std::string() : url.substr(fragment);
    std::string added;
    for (const auto& [name, value] : pairs) {
        if (!added.empty()) added += '&';
        added += form_urlencode(name) + "=" + form_urlencode(value);
    }
    if (!added.empty()) {
        // For example, "p?a=1#top" with b=2 becomes "p?a=1&b=2#top". "p?" gains no '&', and
        // neither does an address already ending in '&'. Empty pairs leave the address unchanged.
        const std::size_t query = head.find('?');
        if (query == std::string::npos) {
            head += '?';
        } else if (query + 1 < head.size() && head.back() != '&') {
            head += '&';
        }
        head += added;
    }
    return head + tail;
}

// Returns the scheme in lowercase. Any scheme is accepted, since unsupported ones are allowed when
// parsing.
Result<std::string> parsed_url_scheme(const std::string& url) {
    RETURN_IF_ERROR(start_curl());
    UrlHandle handle(curl_url());
    if (!handle) return Error{"out of memory"};
    if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK)
        return Error{url_error_text(code)};
    char* scheme_text = nullptr;
    if (CURLUcode code = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme_text, 0); code != CURLUE_OK)
        return Error{url_error_text(code)};
    CurlString scheme(scheme_text);
    return ascii_lowercase(scheme.get());
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    std::string charset;
    const std::string lowered = ascii_lowercase(content_type);
    // The offset is found in the lowercased copy but cut from the original text, which has the
    // same length. For example, `text/html; charset="GBK"; x=y` gives GBK.
    if (auto at = lowered.find("charset="); at != std::string::npos) {
        charset = trim_ascii(std::string_view(content_type).substr(at + 8));
        charset = charset.substr(0, charset.find(';'));
        charset = trim_ascii(charset);
        if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
            charset = charset.substr(1, charset.size() - 2);
    }
    const std::string name = ascii_lowercase(charset);
    // Unconvertible characters are replaced with the fallback bytes. If the conversion itself
    // fails, for example on an unknown charset name, decoding falls through to UTF-8 repair.
    if (!name.empty() && name != "utf-8" && name != "utf8") {
        gsize written = 0;
        GError* error = nullptr;
        gchar* converted = g_convert_with_fallback(body.data(), static_cast<gssize>(body.size()), "UTF-8",
                                                   charset.c_str(), "\xEF\xBF\xBD", nullptr, &written, &error);
        if (converted) {
            std::string text(converted, written);
            g_free(converted);
            return text;
        }
        g_clear_error(&error);
    }
    // Invalid UTF-8 sequences are replaced, so the result is always valid UTF-8.
    gchar* valid = g_utf8_make_valid(body.data(), static_cast<gssize>(body.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

Result<std::string> with_time_stamp(const std::string& url, std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    // Times before the epoch are clamped to 0 milliseconds.
    const long long milliseconds =
        since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // Appends _ts with the milliseconds since the epoch, so the address changes every millisecond.
    return add_query_pairs(url, {{"_ts", std::to_string(milliseconds)}});
}

}  // namespace pellora
