/*
 * Imitates the proxy core's HTTP controller for tests, answering from a shared `State`: a hello at
 * "/", the state's log, and describe, select and delay-test calls on "/proxies/<name>". A
 * pre-routing handler checks the bearer secret and can hold every request, before any route runs.
 * Each proxy route parses the raw request target with `proxy_path` and hands off to `describe`,
 * `select` or `delay_test`. Those answer according to the node flags in the state's config (hang,
 * fail, timeout, delay). `serve_controller` binds, calls its callback, then blocks while
 * listening.
 */
#include <algorithm>
#include <httplib.h>
#include <optional>
#include <sys/socket.h>
#include <thread>

#include "platform/ascii_text.h"
#include "standin.h"

namespace standin {
namespace {

void answer(httplib::Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

void answer_message(httplib::Response& response, int status, const std::string& message) {
    answer(response, status, {{"message", message}});
}

// Only a '%' followed by two hex digits is decoded; anything else, including a trailing "%2" or a
// '+', is kept as it stands. For example, "A%2FB" becomes "A/B".
std::string percent_decode(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && pellora::is_hex_digit(text[i + 1]) &&
            pellora::is_hex_digit(text[i + 2])) {
            decoded += static_cast<char>(pellora::hex_digit_value(text[i + 1]) * 16 + pellora::hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// "/proxies/<name>" or "/proxies/<name>/<action>" read from the raw request target, as the real core routes: a
// slash inside a name must arrive escaped.
struct ProxyPath {
    std::string name;
    std::string action;
};

// The query is cut off, and only the name is decoded, so "/proxies/A%2FB/delay?url=x" gives name
// "A/B" and action "delay". An empty name, or an action that still holds a slash, answers nothing.
std::optional<ProxyPath> proxy_path(const httplib::Request& request) {
    std::string path = request.target.substr(0, request.target.find('?'));
    const std::string prefix = "/proxies/";
    if (path.rfind(prefix, 0) != 0) return std::nullopt;
    path.erase(0, prefix.size());
    auto slash = path.find('/');
    ProxyPath parsed{percent_decode(path.substr(0, slash)), ""};
    if (slash != std::string::npos) parsed.action = path.substr(slash + 1);
    if (parsed.name.empty() || parsed.action.find('/') != std::string::npos) return std::nullopt;
    return parsed;
}

// Holds the request for longer than any client waits.
void never_answer() { std::this_thread::sleep_for(std::chrono::hours(1)); }

// A group name tests the group's selected node. A missing "timeout" parameter makes stoi throw,
// which answers 400, as does a zero or negative timeout.
void delay_test(State& state, const std::string& name, const httplib::Request& request, httplib::Response& response) {
    const Node* node = state.node(state.is_group(name) ? state.selected() : name);
    if (!node) return answer_message(response, 404, "Resource not found");
    int timeout_ms = 0;
    try {
        timeout_ms = std::stoi(request.get_param_value("timeout"));
    } catch (const std::exception&) {
        return answer_message(response, 400, "Body invalid");
    }
    const std::string url = request.get_param_value("url");
    if (url.empty() || timeout_ms <= 0) return answer_message(response, 400, "Body invalid");

    // The start is noted before any hang, so the log shows tests that never get an answer.
    state.delay_test_started(name, url, timeout_ms);
    if (node->hang) never_answer();
    if (node->fail) {
        answer_message(response, 503, "An error occurred in the delay test");
    } else if (node->timeout || node->delay_ms > timeout_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        answer_message(response, 504, "Timeout");
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(node->delay_ms));
        answer(response, 200, {{"delay", node->delay_ms}});
    }
    state.delay_test_finished();
}

void describe(State& state, const std::string& name, httplib::Response& response) {
    if (state.is_group(name)) {
        const Group& group = state.config().group;
        return answer(response, 200,
                      {{"name", group.name}, {"type", "Selector"}, {"now", state.selected()}, {"all", group.members}});
    }
    if (!state.node(name)) return answer_message(response, 404, "Resource not found");
    answer(response, 200, {{"name", name}, {"type", "Standin"}});
}

// An existing node that is not the group answers 400 and an unknown name 404. Only a group of type
// "select" takes a body {"name": <member>}, and the name must be one of the group's members.
void select(State& state, const std::string& name, const httplib::Request& request, httplib::Response& response) {
    if (!state.is_group(name)) {
        if (state.node(name)) return answer_message(response, 400, "Must be a Selector");
        return answer_message(response, 404, "Resource not found");
    }
    if (state.config().group.type != "select") return answer_message(response, 400, "Must be a Selector");
    std::string chosen;
    try {
        chosen = nlohmann::json::parse(request.body).at("name").get<std::string>();
    } catch (const std::exception&) {
        return answer_message(response, 400, "Body invalid");
    }
    const auto& members = state.config().group.members;
    if (std::find(members.begin(), members.end(), chosen) == members.end())
        return answer_message(response, 400, "Selector update error: proxy not exist");
    // A hanging choice is held before the selection changes, so the state keeps the old one.
    if (const Node* node = state.node(chosen); node && node->hang) never_answer();
    state.select(chosen);
    response.status = 204;
}

}  // namespace

// `state` and `after_bind` are captured by reference in the handlers and must outlive the listen.
// Answers false when the port cannot be bound or `after_bind` refuses; otherwise blocks until the
// server stops.
bool serve_controller(State& state, const std::function<bool()>& after_bind) {
    httplib::Server server;
    // Plain address reuse, as the real core binds: a second listener on a taken port must fail.
    server.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Answers leave at once, as from the real core, rather than waiting on the client's delayed acknowledgement.
    server.set_tcp_nodelay(true);
    // Enough workers that a client's own limit on parallel delay tests is what shows.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };

    const std::string expected = "Bearer " + state.config().secret;
    // `hang_controller` holds every request, unauthorized ones included. An empty secret lets
    // every request through; otherwise the header must equal "Bearer <secret>" exactly.
    server.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
        if (state.config().hang_controller) never_answer();
        if (state.config().secret.empty() || request.get_header_value("Authorization") == expected)
            return httplib::Server::HandlerResponse::Unhandled;
        answer_message(response, 401, "Unauthorized");
        return httplib::Server::HandlerResponse::Handled;
    });

    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        answer(response, 200, {{"hello", "mihomo"}});
    });
    server.Get("/standin/log", [&](const httplib::Request&, httplib::Response& response) {
        answer(response, 200, state.log());
    });
    // The pattern only picks the method; the name and action come from the raw target, so an
    // escaped slash stays inside the name.
    server.Get("/proxies/.+", [&](const httplib::Request& request, httplib::Response& response) {
        auto path = proxy_path(request);
        if (!path) return answer_message(response, 404, "Resource not found");
        if (path->action == "delay") return delay_test(state, path->name, request, response);
        if (path->action.empty()) return describe(state, path->name, response);
        answer_message(response, 404, "Resource not found");
    });
    server.Put("/proxies/.+", [&](const httplib::Request& request, httplib::Response& response) {
        auto path = proxy_path(request);
        if (!path || !path->action.empty()) return answer_message(response, 404, "Resource not found");
        select(state, path->name, request, response);
    });

    // `after_bind` runs once the port is taken and before connections are accepted, so a caller
    // can report readiness at that point.
    if (!server.bind_to_port("127.0.0.1", state.config().controller_port)) return false;
    if (!after_bind()) return false;
    return server.listen_after_bind();
}

}  // namespace standin
