// The whole program as the tests run it as a process, for outside harnesses too: the same application as
// build/pellora, with the addresses it asks taken from the environment. Only this executable reads them; the
// program users get carries its release values and reads no variable of its own. Never installed or shipped.
//
//   PELLORA_TEST_SITE_ORIGIN               origin that serves the seven sites (origin/<id>/<start path>)
//   PELLORA_TEST_UPDATE_ENDPOINT           update manifest address
//   PELLORA_TEST_UPDATE_PUBKEY             update-signing key, base64 of a minisign public-key file
//                                          (default: the tests' key, tests/updates/fixtures/update-test.pub)
//   PELLORA_TEST_UPDATE_CA                 CA bundle trusted for update traffic (default: the tests' CA)
//   PELLORA_TEST_BOOTSTRAP_URL             managed bootstrap address
//   PELLORA_TEST_DEFAULT_SUBSCRIPTION_URL  default subscription address
//   PELLORA_TEST_MIHOMO                    proxy core executable (default: the stand-in core; a bare name is
//                                          looked for among the program's parts, as the release's core is)
//   PELLORA_TEST_CONTROL                   a Unix socket where the running program answers one JSON line per
//                                          connection: {"invoke":<command>,"args":{…}} calls the command through
//                                          the web UI's bridge and answers its reply envelope, {"evaluate":<script>}
//                                          answers the script's result in the window's page, {"about":true}
//                                          answers {"pid","version","executable","parts"}
// A variable that is not set leaves the release value, except where a default is named. An installed copy takes
// its version from the file "test-version" among its parts when there is one, so one build serves as two
// versions of the program.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "app/app_startup.h"
#include "platform/curl_descriptors.h"
#include "platform/descriptor_limit.h"
#include "platform/file_reading.h"
#include "platform/own_executable.h"
#include "platform/program_layout.h"
#include "support/bridge_call.h"

namespace {

std::string from_environment(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::move(fallback);
}

std::string file_text(const char* path) {
    auto read = pellora::read_file_start(path, 4096);
    std::string key = read ? read.value() : std::string();
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ')) key.pop_back();
    return key;
}

// Answers the harness's requests on `path` until the listening socket is shut down.
class ControlSocket {
public:
    ControlSocket(pellora::Application& app, std::string version, const std::string& path) : app_(app) {
        about_ = {{"pid", ::getpid()},
                  {"version", std::move(version)},
                  {"executable", pellora::current_executable().value().string()},
                  {"parts", pellora::own_program_parts_folder().string()}};
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address.sun_path)) return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // The same path serves the next version of the program, started once this one has ended.
        ::unlink(path.c_str());
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listening_, 4) != 0)
            return;
        thread_ = std::thread([this] { serve(); });
    }
    ~ControlSocket() {
        ::shutdown(listening_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listening_);
    }
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

private:
    void serve() {
        for (;;) {
            const int connection = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            std::string line;
            char byte = 0;
            while (::read(connection, &byte, 1) == 1 && byte != '\n') line += byte;
            const std::string reply = answer(line).dump() + "\n";
            (void)!::write(connection, reply.data(), reply.size());
            ::close(connection);
        }
    }

    nlohmann::json answer(const std::string& line) {
        const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
        if (!request.is_object()) return {{"ok", false}, {"error", "not a JSON object"}};
        if (request.contains("about")) return about_;
        if (request.contains("invoke"))
            return pellora::testing::invoke(app_.desktop(), request["invoke"].get<std::string>(),
                                            request.value("args", nlohmann::json::object()));
        auto result = app_.desktop().evaluate_in_view("main", request.value("evaluate", std::string("return null;")));
        if (!result) return {{"ok", false}, {"error", result.error()}};
        return {{"ok", true}, {"value", result.value()}};
    }

    pellora::Application& app_;
    nlohmann::json about_;
    int listening_ = -1;
    std::thread thread_;
};

}  // namespace

static int run_test_program() {
    using namespace pellora;
    // Before any thread exists, as the program users get does.
    (void)start_http_library();
    GeneratedContext context = build_context_on_thread(compiled_web_assets());
    context.site_origin = from_environment("PELLORA_TEST_SITE_ORIGIN", "");
    context.updater.endpoint = from_environment("PELLORA_TEST_UPDATE_ENDPOINT", context.updater.endpoint);
    context.updater.pubkey = from_environment("PELLORA_TEST_UPDATE_PUBKEY", file_text(PELLORA_TEST_UPDATE_PUBKEY_FILE));
    context.updater.ca_file = from_environment("PELLORA_TEST_UPDATE_CA", PELLORA_TEST_UPDATE_CA);
    context.subscriptions.bootstrap_url =
        from_environment("PELLORA_TEST_BOOTSTRAP_URL", context.subscriptions.bootstrap_url);
    context.subscriptions.default_subscription_url =
        from_environment("PELLORA_TEST_DEFAULT_SUBSCRIPTION_URL", context.subscriptions.default_subscription_url);
    context.proxy_core_executable = from_environment("PELLORA_TEST_MIHOMO", PELLORA_STANDIN_MIHOMO);
    // An installed copy loads the module among its own parts; in the build tree, the build's.
    std::error_code missing;
    if (!std::filesystem::is_directory(context.engine_module_folder, missing))
        context.engine_module_folder = PELLORA_TEST_ENGINE_MODULES;
    if (auto version = read_file_start(own_program_parts_folder() / "test-version", 64);
        version && !version.value().empty())
        context.version = version.value();
    const std::string version = context.version;
    // Through the program's own start, so the test program keeps one home as the real one does.
    return run(std::move(context), [&version](Application& app) -> std::shared_ptr<void> {
        const char* path = std::getenv("PELLORA_TEST_CONTROL");
        if (path == nullptr) return nullptr;
        return std::make_shared<ControlSocket>(app, version, path);
    });
}

int main() {
    try {
        return run_test_program();
    } catch (const std::exception& error) {
        std::cerr << "pellora-test-program: " << error.what() << std::endl;
        return 1;
    }
}
