// The mixed port: plain HTTP proxy requests (absolute-form targets) and CONNECT tunnels, each connection on a
// thread of its own, every request sent straight to its target, or to the selected node's exit when it forwards.

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/ascii_text.h"
#include "standin.h"

namespace standin {
namespace {

// Caps the bytes read while looking for the end of the request head; the check runs before each
// append, so up to one more 4096-byte read can land past it before the client is dropped without
// an answer.
constexpr std::size_t HEAD_LIMIT = std::size_t{64} * 1024;

// Loops until every byte is out, retrying on EINTR. MSG_NOSIGNAL turns a closed peer into a false
// return instead of SIGPIPE.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool send_text(int fd, const std::string& text) { return send_all(fd, text.data(), text.size()); }

void refuse(int client, const std::string& status) {
    send_text(client, "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// Tries each resolved address of either family in turn and returns the first connected socket,
// which the caller must close, or -1 when resolution or every connect fails.
int connect_to(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* address = found; address && fd < 0; address = address->ai_next) {
        fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd >= 0 && ::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

// Copies bytes both ways until the target side ends; the client's end only half-closes the target.
void relay(int client, int target) {
    pollfd watched[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    char buffer[16384];
    bool client_open = true;
    for (;;) {
        // A negative fd makes poll ignore that entry, so once the client has ended only the target
        // is watched.
        watched[0].fd = client_open ? client : -1;
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int side = 0; side < 2; ++side) {
            if (!(watched[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int from = side == 0 ? client : target;
            const int to = side == 0 ? target : client;
            ssize_t count = ::recv(from, buffer, sizeof buffer, 0);
            // A client EOF or a failed send to the target half-closes the target, so it still sees
            // the end of the request and can finish its answer. Any end on the target side ends
            // the relay.
            if (count <= 0 || !send_all(to, buffer, static_cast<std::size_t>(count))) {
                if (side == 1) return;
                client_open = false;
                ::shutdown(target, SHUT_WR);
            }
        }
    }
}

struct RequestHead {
    std::string method;
    std::string target;
    std::vector<std::string> header_lines;
};

// The request line must split into three words, such as "CONNECT example.com:443 HTTP/1.1", or the
// head is rejected. Header lines keep their text with the CR stripped, and blank lines are
// dropped.
std::optional<RequestHead> parse_head(const std::string& head) {
    std::istringstream lines(head);
    std::string line;
    RequestHead parsed;
    if (!std::getline(lines, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream request_line(line);
    std::string version;
    if (!(request_line >> parsed.method >> parsed.target >> version)) return std::nullopt;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) parsed.header_lines.push_back(line);
    }
    return parsed;
}

// "[::1]:8080" gives ("::1", "8080") and "[::1]" the default port. Otherwise the last colon
// splits, so "example.com:8080" gives ("example.com", "8080") and "example.com" the default.
std::pair<std::string, std::string> split_host_port(const std::string& authority, const std::string& default_port) {
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        std::string host = authority.substr(1, close - 1);
        std::string rest = close + 1 < authority.size() ? authority.substr(close + 2) : default_port;
        return {host, rest};
    }
    auto colon = authority.rfind(':');
    if (colon == std::string::npos) return {authority, default_port};
    return {authority.substr(0, colon), authority.substr(colon + 1)};
}

// A line without a colon is taken whole as the name. The headers matched here are never forwarded,
// since the request is rewritten with its own Connection: close.
bool is_hop_by_hop(const std::string& line) {
    const std::string name = pellora::ascii_lowercase(line.substr(0, line.find(':')));
    return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
           name == "proxy-authorization";
}

void serve_client(State& state, int client) {
    std::string received;
    char buffer[4096];
    std::size_t head_end;
    while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
        ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
        // A client that closes early or overruns the limit gets no answer; the caller closes the
        // socket.
        if (count <= 0 || received.size() > HEAD_LIMIT) return;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    // Bytes that arrived after the blank line, such as a body or the first tunnel data, go on to
    // the target.
    const std::string rest = received.substr(head_end + 4);
    // Keeping the last header's CRLF lets getline return that header as a line of its own.
    auto head = parse_head(received.substr(0, head_end + 2));
    if (!head) return refuse(client, "400 Bad Request");

    // The selection is read afresh for each connection; a selected name that matches no node gets
    // 502.
    const Node* node = state.node(state.selected());
    if (!node || node->refuse_proxy) return refuse(client, "502 Bad Gateway");

    // A forwarding node sends everything to its own server, whatever the target.
    auto destination = [&](const std::pair<std::string, std::string>& target) {
        if (node->forward) return connect_to(node->server, std::to_string(node->port));
        return connect_to(target.first, target.second);
    };

    if (head->method == "CONNECT") {
        // The target is logged before connecting, so failed attempts appear in the log too.
        state.proxied(head->target);
        int target = destination(split_host_port(head->target, "443"));
        if (target < 0) return refuse(client, "502 Bad Gateway");
        // 200 goes out only once the target is connected, and any early client bytes are passed on
        // before the relay starts.
        if (send_text(client, "HTTP/1.1 200 Connection established\r\n\r\n") && send_text(target, rest))
            relay(client, target);
        ::close(target);
        return;
    }

    const std::string scheme = "http://";
    if (head->target.rfind(scheme, 0) != 0) return refuse(client, "400 Bad Request");
    const std::string after_scheme = head->target.substr(scheme.size());
    const auto path_start = after_scheme.find('/');
    const std::string authority = after_scheme.substr(0, path_start);
    const std::string path = path_start == std::string::npos ? "/" : after_scheme.substr(path_start);
    state.proxied(authority);

    int target = destination(split_host_port(authority, "80"));
    if (target < 0) return refuse(client, "502 Bad Gateway");
    // One request per connection keeps the relay simple: the target closes after its answer.
    std::string forwarded = head->method + " " + path + " HTTP/1.1\r\n";
    for (const auto& line : head->header_lines)
        if (!is_hop_by_hop(line)) forwarded += line + "\r\n";
    forwarded += "Connection: close\r\n\r\n";
    // Because of Connection: close the target ends after its answer, and that EOF ends the relay.
    if (send_text(target, forwarded) && send_text(target, rest)) relay(client, target);
    ::close(target);
}

}  // namespace

// Binds only the loopback address. SO_REUSEADDR lets a quick restart rebind a port still in
// TIME_WAIT.
bool start_mixed_port(State& state) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return false;
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(state.config().mixed_port);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        ::close(listener);
        return false;
    }
    // The detached threads keep a reference to state, so the State must outlive every connection,
    // as main's does by living until the process ends.
    std::thread([&state, listener] {
        for (;;) {
            int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                // Any other accept error silently stops accepting, although true has already been
                // returned.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::thread([&state, client] {
                serve_client(state, client);
                ::close(client);
            }).detach();
        }
    }).detach();
    return true;
}

}  // namespace standin
