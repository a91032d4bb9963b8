/*
 * Tests how a launch route is chosen. prepare_route picks the node, ports and controller secret
 * and writes them into the plan's config text. A given route wins first; next comes a saved route
 * whose ports are free and distinct and whose secret is non-empty; otherwise fresh free ports and
 * a new secret are used. The parameterized suite crosses saved-route states with whether a route
 * is given, and checks each plan against both its fields and its own YAML. Smaller tests pin the
 * exact-name lookup, the port check, the port picker, the secret's shape and the order of node
 * names.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <yaml-cpp/yaml.h>

#include "mihomo/route.h"
#include "mihomo_test_support.h"

namespace pellora {
namespace {

using testing::node_from_yaml;
using testing::PortHolder;

// Two nodes, one with a non-ASCII name, so lookups are exercised beyond ASCII.
AppConfig config_with_nodes() {
    AppConfig config;
    config.nodes = {node_from_yaml("{name: HK 01, type: ss, server: hk.example.net, port: 1}"),
                    node_from_yaml("{name: 日本 02, type: ss, server: jp.example.net, port: 2}")};
    return config;
}

// Two loopback ports that are free right now.
FreePorts free_ports() {
    auto ports = pick_free_ports();
    // EXPECT rather than ASSERT, because gtest allows ASSERT only in functions returning void.
    EXPECT_TRUE(ports.ok());
    return ports.value();
}

void expect_plan_matches_its_text(const MihomoLaunchPlan& plan) {
    // The plan's fields and its config text are produced together, so parsing the text back shows
    // they agree. The mixed port is the proxy port, the controller listens on loopback at the
    // controller port, the secret matches, and the first proxy group defaults to the chosen node.
    YAML::Node document = YAML::Load(plan.config);
    EXPECT_EQ(document["mixed-port"].as<int>(), plan.proxy_port);
    EXPECT_EQ(document["external-controller"].as<std::string>(), "127.0.0.1:" + std::to_string(plan.controller_port));
    EXPECT_EQ(document["secret"].as<std::string>(), plan.secret);
    EXPECT_EQ(document["proxy-groups"][0]["default"].as<std::string>(), plan.node);
}

// SavedRoute sets up the route saved before the call: absent, on free ports, with its controller
// port held busy, with both ports equal, or with an empty secret. Expect names which ports and
// secret the plan must carry.
enum class SavedRoute { None, Free, Taken, SamePorts, EmptySecret };
enum class Expect { SavedPortsAndSecret, GivenPortsAndSecret, FreshPortsAndSecret };

struct RouteCase {
    const char* name;
    SavedRoute saved;
    bool route_given;
    Expect expect;
};

// Lets gtest print a case by its name in failure messages rather than as raw bytes.
void PrintTo(const RouteCase& route, std::ostream* out) { *out << route.name; }

class PrepareRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(PrepareRoute, ChoosesPortsAndSecret) {
    const RouteCase& c = GetParam();
    AppConfig config = config_with_nodes();
    // Picked before the switch, so every case compares against the same pair whether or not it
    // saved them.
    const FreePorts saved_ports = free_ports();
    std::unique_ptr<PortHolder> taken;
    const std::string saved_secret = "1111111111-2222222222222222222";
    switch (c.saved) {
        case SavedRoute::None:
            break;
        case SavedRoute::Free:
            config.mihomo_route = PersistedMihomoRoute{saved_ports.proxy_port, saved_ports.controller_port, saved_secret};
            break;
        case SavedRoute::Taken:
            // Holding the controller port makes the saved pair unusable, so the saved route must
            // be dropped even though its secret is fine.
            taken = std::make_unique<PortHolder>(saved_ports.controller_port);
            ASSERT_TRUE(taken->ok());
            config.mihomo_route = PersistedMihomoRoute{saved_ports.proxy_port, saved_ports.controller_port, saved_secret};
            break;
        case SavedRoute::SamePorts:
            config.mihomo_route = PersistedMihomoRoute{saved_ports.proxy_port, saved_ports.proxy_port, saved_secret};
            break;
        case SavedRoute::EmptySecret:
            config.mihomo_route = PersistedMihomoRoute{saved_ports.proxy_port, saved_ports.controller_port, ""};
            break;
    }
    // A given route is taken as it is, without probing: its ports are busy here on purpose.
    PortHolder given_proxy;
    PortHolder given_controller;
    // The given route names a different node and a different secret from the saved route, so the
    // plan shows which source each value came from.
    std::optional<MihomoRoute> given;
    if (c.route_given)
        given = MihomoRoute{"some other node", "3333333333-4444444444444444444", given_proxy.port(),
                            given_controller.port()};

    // The requested node is used even when the given route names another, which the next check
    // confirms.
    auto plan = prepare_route(config, "日本 02", given);
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(plan->node, "日本 02");
    expect_plan_matches_its_text(plan.value());
    switch (c.expect) {
        case Expect::SavedPortsAndSecret:
            EXPECT_EQ(plan->proxy_port, saved_ports.proxy_port);
            EXPECT_EQ(plan->controller_port, saved_ports.controller_port);
            EXPECT_EQ(plan->secret, saved_secret);
            break;
        case Expect::GivenPortsAndSecret:
            EXPECT_EQ(plan->proxy_port, given_proxy.port());
            EXPECT_EQ(plan->controller_port, given_controller.port());
            EXPECT_EQ(plan->secret, "3333333333-4444444444444444444");
            break;
        // A fresh choice may reuse one saved port by chance, so only the full pair is required to
        // differ. The ports must still be distinct, non-zero and bindable right after the call.
        case Expect::FreshPortsAndSecret:
            EXPECT_NE(plan->proxy_port, plan->controller_port);
            EXPECT_NE(plan->proxy_port, 0);
            EXPECT_NE(plan->controller_port, 0);
            EXPECT_FALSE(plan->proxy_port == saved_ports.proxy_port &&
                         plan->controller_port == saved_ports.controller_port);
            EXPECT_NE(plan->secret, saved_secret);
            EXPECT_FALSE(plan->secret.empty());
            EXPECT_TRUE(ports_available(plan->proxy_port, plan->controller_port));
            break;
    }
}

// The last argument names each instance after its RouteCase, such as SavedRouteTaken.
INSTANTIATE_TEST_SUITE_P(
    Choices, PrepareRoute,
    ::testing::Values(RouteCase{"NoSavedRoute", SavedRoute::None, false, Expect::FreshPortsAndSecret},
                      RouteCase{"SavedRouteFree", SavedRoute::Free, false, Expect::SavedPortsAndSecret},
                      RouteCase{"SavedRouteTaken", SavedRoute::Taken, false, Expect::FreshPortsAndSecret},
                      RouteCase{"SavedRouteSamePorts", SavedRoute::SamePorts, false, Expect::FreshPortsAndSecret},
                      RouteCase{"SavedRouteEmptySecret", SavedRoute::EmptySecret, false, Expect::FreshPortsAndSecret},
                      RouteCase{"GivenRouteOverSaved", SavedRoute::Free, true, Expect::GivenPortsAndSecret},
                      RouteCase{"GivenRouteWithoutSaved", SavedRoute::None, true, Expect::GivenPortsAndSecret}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PrepareRoute, FailsForANodeThatIsNotListedExactly) {
    // Lookup is exact: a case change, a trailing space, an empty name and a prefix of a listed
    // name all fail with the same error.
    const char* names[] = {"hk 01", "HK 01 ", "", "日本"};
    for (const char* name : names) {
        auto plan = prepare_route(config_with_nodes(), name, std::nullopt);
        ASSERT_FALSE(plan.ok()) << name;
        EXPECT_EQ(plan.error(), "节点不存在");
    }
    // With no nodes at all, a given route naming the node does not rescue the call.
    auto from_empty = prepare_route(AppConfig{}, "HK 01", MihomoRoute{"HK 01", "1-2", 1000, 1001});
    ASSERT_FALSE(from_empty.ok());
    EXPECT_EQ(from_empty.error(), "节点不存在");
}

TEST(PortsAvailable, NeedsTwoDistinctBindablePorts) {
    const FreePorts ports = free_ports();
    EXPECT_TRUE(ports_available(ports.proxy_port, ports.controller_port));
    // One port cannot serve as both proxy and controller.
    EXPECT_FALSE(ports_available(ports.proxy_port, ports.proxy_port));
    PortHolder busy(ports.controller_port);
    ASSERT_TRUE(busy.ok());
    // A busy port in either position is enough to refuse the pair.
    EXPECT_FALSE(ports_available(ports.proxy_port, ports.controller_port));
    EXPECT_FALSE(ports_available(ports.controller_port, ports.proxy_port));
}

TEST(PickFreePorts, GivesTwoDistinctFreePorts) {
    // Repeated to catch a picker that only sometimes returns the same port twice.
    for (int i = 0; i < 20; ++i) {
        const FreePorts ports = free_ports();
        EXPECT_NE(ports.proxy_port, ports.controller_port);
        EXPECT_TRUE(ports_available(ports.proxy_port, ports.controller_port));
    }
}

TEST(ControllerSecret, IsRandomDigitsAroundAHyphen) {
    // Ten digits, a hyphen and nineteen digits; the saved and given secrets in the route cases
    // have this shape too.
    const std::regex shape("[0-9]{10}-[0-9]{19}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string secret = new_controller_secret();
        EXPECT_TRUE(std::regex_match(secret, shape)) << secret;
        seen.insert(secret);
    }
    // Fifty distinct values from fifty calls show the secret is neither fixed nor reused.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(CollectNodeNames, KeepsListOrder) {
    // Names come out in the configured order, and an empty list gives an empty result.
    EXPECT_EQ(collect_node_names(config_with_nodes().nodes), (std::vector<std::string>{"HK 01", "日本 02"}));
    EXPECT_TRUE(collect_node_names({}).empty());
}

}  // namespace
}  // namespace pellora
