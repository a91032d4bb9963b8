/*
 * Maps each proxy command name to a thin body. Each body reads its single JSON argument, if it has
 * one, and hands the work to ProxyService. The connectivity test is the exception: it takes
 * MihomoManager state directly and calls the free test_ai_connectivity. All seven commands are
 * registered Async.
 */
#include "commands/proxy_commands.h"

#include "mihomo/connectivity.h"
#include "mihomo/proxy_service.h"

namespace pellora {
namespace {

using enum CommandKind;

// Each argument struct names one JSON key, spelled in camelCase exactly as the web UI sends it.
struct UrlArguments {
    std::string url;
    static constexpr auto fields = std::tuple{argument("url", &UrlArguments::url)};
};

struct NodeNameArguments {
    std::string nodeName;
    static constexpr auto fields = std::tuple{argument("nodeName", &NodeNameArguments::nodeName)};
};

struct SiteIdArguments {
    std::string siteId;
    static constexpr auto fields = std::tuple{argument("siteId", &SiteIdArguments::siteId)};
};

// The URL is passed as it arrives; trimming and the blank check happen further down.
Result<CommandReply> refresh_subscription(CommandContext&, ProxyService& proxy, const UrlArguments& args) {
    return reply(proxy.refresh_subscription(args.url));
}

Result<CommandReply> refresh_default_subscription(CommandContext&, ProxyService& proxy) {
    return reply(proxy.refresh_default_subscription());
}

Result<CommandReply> refresh_managed_subscription(CommandContext&, ProxyService& proxy) {
    return reply(proxy.refresh_managed_subscription());
}

Result<CommandReply> retry_mihomo(CommandContext&, ProxyService& proxy) { return reply(proxy.retry_mihomo()); }

Result<CommandReply> select_node(CommandContext&, ProxyService& proxy, const NodeNameArguments& args) {
    return reply(proxy.select_node(args.nodeName));
}

Result<CommandReply> test_nodes_and_select_fastest(CommandContext&, ProxyService& proxy) {
    return reply(proxy.test_nodes_and_select_fastest());
}

// The qualified call makes lookup stop at the function declared in pellora, rather than finding
// this same-named body in the anonymous namespace.
Result<CommandReply> test_ai_connectivity(CommandContext&, MihomoManager& manager, const SiteIdArguments& args) {
    return reply(pellora::test_ai_connectivity(manager, args.siteId));
}

}  // namespace

// The names are checked at compile time against the web UI's list by CommandName, so a misspelt
// name fails to build.
std::vector<CommandDefinition> proxy_commands() {
    return {
        define_command("refresh_subscription", Async, refresh_subscription),
        define_command("refresh_default_subscription", Async, refresh_default_subscription),
        define_command("refresh_managed_subscription", Async, refresh_managed_subscription),
        define_command("retry_mihomo", Async, retry_mihomo),
        define_command("select_node", Async, select_node),
        define_command("test_nodes_and_select_fastest", Async, test_nodes_and_select_fastest),
        define_command("test_ai_connectivity", Async, test_ai_connectivity),
    };
}

}  // namespace pellora
