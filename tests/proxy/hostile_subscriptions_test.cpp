// Subscriptions written to hurt: served on loopback and refreshed through the command table, each must be
// answered within seconds, at a memory cost that follows the document's length, while the settings stay
// readable and writable and the saved nodes stay as they were.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <memory>

#include "commands/command_registry.h"
#include "mihomo/proxy_service.h"
#include "mihomo/subscription_reader.h"
#include "proxy_test_support.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::node_names;

// A hang's bound, not a speed goal: refusing a document at the value cap reads 600,000 values first, which on a
// machine running two suites at once takes well over the few seconds it takes alone.
constexpr auto ANSWER_DEADLINE = 30s;
constexpr std::size_t MEBIBYTE = std::size_t{1024} * 1024;

class NoWindowApp : public AppHandle {
public:
    void emit(std::string_view, const nlohmann::json&) override {}
    void exit(int) override {}
};

// The process's resident memory (kB) now, and its peak since the last reset.
std::size_t status_field_kb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
    return 0;
}

bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// Serves one document from memory, handed out in slices so that the server keeps no copy of its own.
class OneDocumentServer {
public:
    explicit OneDocumentServer(std::shared_ptr<const std::string> document)
        : document_(std::move(document)), server_([this](httplib::Server& s) {
              s.Get("/sub.yaml", [this](const httplib::Request&, httplib::Response& response) {
                  auto shared = document_;
                  response.set_content_provider(
                      shared->size(), "text/plain; charset=utf-8",
                      [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                          return sink.write(shared->data() + offset, std::min<std::size_t>(length, 1 << 16));
                      });
              });
          }) {}
    std::string url() const { return server_.url("/sub.yaml"); }

private:
    std::shared_ptr<const std::string> document_;
    LoopbackServer server_;
};

std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

const std::string ENTRY_HEAD = "  - name: hostile\n    type: ss\n    server: 127.0.0.1\n    port: 9\n";

// Nine levels of ten aliases each: about 10^9 values once expanded.
std::string alias_levels(const std::string& indent) {
    std::string text = indent + "l0: &a0 [" + repeated("x, ", 9) + "x]\n";
    for (int level = 1; level < 9; ++level) {
        const std::string previous = "*a" + std::to_string(level - 1);
        text.append(indent).append("l").append(std::to_string(level)).append(": &a").append(std::to_string(level));
        text.append(" [").append(repeated(previous + ", ", 9)).append(previous).append("]\n");
    }
    return text;
}

std::string deep_block_mapping(std::size_t levels) {
    std::string text = ENTRY_HEAD;
    for (std::size_t level = 0; level < levels; ++level) text += std::string(4 + 2 * level, ' ') + "d:\n";
    return "proxies:\n" + text + std::string(4 + 2 * levels, ' ') + "v: 1\n";
}

std::string many_block_entries(std::size_t count) {
    std::string text = "proxies:\n";
    for (std::size_t i = 0; i < count; ++i)
        text += "  - {name: n" + std::to_string(i) + ", type: ss, server: 127.0.0.1, port: 9}\n";
    return text;
}

std::string many_json_entries(std::size_t count) {
    std::string text = "{\"proxies\": [";
    for (std::size_t i = 0; i < count; ++i)
        text += std::string(i ? "," : "") + "{\"name\": \"n" + std::to_string(i) +
                "\", \"type\": \"ss\", \"server\": \"127.0.0.1\", \"port\": 9}";
    return text + "]}";
}

std::string padded_to(std::string text, std::size_t size) {
    text += "# ";
    text += std::string(size - text.size() - 1, 'x');
    return text + "\n";
}

class HostileSubscriptions : public testing::ProxyFixture {
protected:
    HostileSubscriptions() {
        for (auto& command : application_commands()) commands_.emplace(std::string(command.name), command);
        state_.manage(manager);
        // The fixture owns the store; the state only lends it to the commands.
        state_.manage(std::shared_ptr<SettingsStore>(std::shared_ptr<void>(), &settings));
        state_.manage(std::make_shared<ProxyService>(*manager, settings));
    }

    Result<nlohmann::json> call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        CommandContext context{app_, state_};
        return commands_.at(name).run(context, args);
    }

    void store_old_nodes() {
        auto stored = settings.update([](AppConfig& config) -> Status {
            for (const char* name : {"old A", "old B"})
                config.nodes.push_back(ProxyNode{name, "ss", "127.0.0.1", 9, flat_value_of(YAML::Load("{cipher: aes-128-gcm}"))});
            config.current_node = "old A";
            config.subscription_url = "https://old.test/sub.yaml";
            return {};
        });
        ASSERT_TRUE(stored.ok()) << stored.error();
    }

    struct Refresh {
        Result<nlohmann::json> reply = Error{"no answer"};
        std::size_t peak_growth_kb = 0;
    };

    // Refreshes from `document`; while the refresh runs, the settings must keep answering and accepting changes.
    Refresh refresh_from(std::shared_ptr<const std::string> document) {
        OneDocumentServer server(std::move(document));
        EXPECT_TRUE(reset_peak_memory()) << "the peak resident size cannot be reset";
        const std::size_t before_kb = status_field_kb("VmRSS");
        auto refresh = std::async(std::launch::async, [&] { return call("refresh_subscription", {{"url", server.url()}}); });
        const auto deadline = std::chrono::steady_clock::now() + ANSWER_DEADLINE;
        while (refresh.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
            auto answering = std::async(std::launch::async, [&] {
                return call("load_app_config").ok() && call("mark_first_run_complete").ok();
            });
            EXPECT_EQ(answering.wait_for(2s), std::future_status::ready) << "the settings stopped answering";
            EXPECT_TRUE(answering.get());
        }
        Refresh result;
        if (refresh.wait_until(deadline) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within " << ANSWER_DEADLINE.count() << " s";
            return result;
        }
        result.reply = refresh.get();
        // The kernel keeps the peak from counters it folds in late, so a refresh that grew nothing can read a peak
        // a few pages under the size taken after the reset.
        const std::size_t peak_kb = status_field_kb("VmHWM");
        result.peak_growth_kb = peak_kb > before_kb ? peak_kb - before_kb : 0;
        return result;
    }

    static std::size_t memory_allowance_kb(std::size_t document_size) {
        // A document is held while it arrives and once more as text, and each value read costs a few hundred
        // bytes up to the cap on values (a value takes at least two bytes of text); nothing may grow with what
        // the document expands to.
        constexpr std::size_t BYTES_PER_VALUE = 640;
        const std::size_t values = std::min(document_size / 2, SUBSCRIPTION_LIMITS.max_values);
        return (3 * document_size + 64 * MEBIBYTE + values * BYTES_PER_VALUE) / 1024;
    }

    NoWindowApp app_;
    AppState state_;
    std::map<std::string, CommandDefinition> commands_;
};

TEST_F(HostileSubscriptions, AreRefusedQuicklyAndLeaveTheSavedNodesAlone) {
    store_old_nodes();
    const AppConfig before = load_config();
    struct Case {
        std::string label;
        std::string document;
        std::string error;
    };
    const std::string open_brackets = "proxies: ";
    for (const Case& item : std::vector<Case>{
             {"alias bomb inside an entry", "proxies:\n" + ENTRY_HEAD + alias_levels("    "),
              "订阅格式不支持: YAML 别名展开的值超过 10000 个"},
             {"alias bomb outside, used by an entry", "bomb:\n" + alias_levels("  ") + "proxies:\n" + ENTRY_HEAD +
                                                          "    payload: *a8\n",
              "订阅格式不支持: YAML 别名展开的值超过 10000 个"},
             {"200-level deep mapping", deep_block_mapping(200), "订阅格式不支持: 嵌套超过 32 层"},
             {"200-level deep flow mapping", "proxies: [" + repeated("{d: ", 200) + "1" + repeated("}", 200) + "]\n",
              "订阅格式不支持: 嵌套超过 32 层"},
             {"100,000 entries", many_block_entries(100000), "订阅格式不支持: 节点中的值超过 600000 个"},
             {"100,000 entries as JSON", many_json_entries(100000), "订阅格式不支持: 节点中的值超过 600000 个"},
             {"32 MiB of open brackets", open_brackets + std::string(DEFAULT_DOCUMENT_LIMIT - open_brackets.size(), '['),
              "订阅格式不支持: 嵌套超过 32 层"},
             {"one byte past the 32 MiB cap",
              padded_to(many_block_entries(1), DEFAULT_DOCUMENT_LIMIT + 1), "订阅文件过大：超过 32 MiB"},
         }) {
        SCOPED_TRACE(item.label);
        auto document = std::make_shared<const std::string>(item.document);
        Refresh refresh = refresh_from(document);
        ASSERT_FALSE(refresh.reply.ok());
        EXPECT_EQ(refresh.reply.error(), item.error);
        EXPECT_LT(refresh.peak_growth_kb, memory_allowance_kb(document->size()));

        AppConfig after = load_config();
        EXPECT_TRUE(nodes_equal(after.nodes, before.nodes));
        EXPECT_EQ(after.current_node, before.current_node);
        EXPECT_EQ(after.subscription_url, before.subscription_url);
        EXPECT_FALSE(manager->is_process_alive());
    }
}

TEST_F(HostileSubscriptions, ASubscriptionAtTheCapIsReadWithinTheDeadline) {
    store_old_nodes();
    auto document = std::make_shared<const std::string>(
        padded_to(testing::subscription_of({testing::node_entry("padded")}), DEFAULT_DOCUMENT_LIMIT));
    Refresh refresh = refresh_from(document);
    ASSERT_TRUE(refresh.reply.ok()) << refresh.reply.error();
    EXPECT_EQ(refresh.reply.value()["currentNode"], "padded");
    EXPECT_LT(refresh.peak_growth_kb, memory_allowance_kb(document->size()));
    EXPECT_EQ(node_names(load_config()), std::vector<std::string>{"padded"});
}

}  // namespace
}  // namespace pellora
