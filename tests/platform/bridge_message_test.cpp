/*
 * Tests read_bridge_message. A table of malformed messages must each fail with exactly the
 * expected error text: one shared text for bad structure, encoding or nesting, and a separate one
 * for the ten-megabyte message. Valid calls and window operations must come back with their kind,
 * name and arguments.
 */
#include <gtest/gtest.h>

#include "platform/bridge_message.h"

namespace pellora {
namespace {

// name labels the test case; error is the exact text the reader must return.
struct HostileMessage {
    const char* name;
    std::string text;
    const char* error;
};

// Prints only the case name, not the possibly ten-megabyte text.
void PrintTo(const HostileMessage& message, std::ostream* out) { *out << message.name; }

class HostileBridgeMessage : public ::testing::TestWithParam<HostileMessage> {};

TEST_P(HostileBridgeMessage, IsRejectedWithAText) {
    auto read = read_bridge_message(GetParam().text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), GetParam().error);
}

// For example, nested(3) gives "[[[]]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The lambda makes each case's name the test's name.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileBridgeMessage,
    ::testing::Values(
        HostileMessage{"NotJson", "{kind:", invalid_bridge_message_text},
        HostileMessage{"Empty", "", invalid_bridge_message_text},
        HostileMessage{"Number", "5", invalid_bridge_message_text},
        HostileMessage{"Text", R"("invoke")", invalid_bridge_message_text},
        HostileMessage{"Array", R"([{"kind":"invoke","cmd":"quit_app"}])", invalid_bridge_message_text},
        HostileMessage{"MissingKind", R"({"cmd":"quit_app","args":{}})", invalid_bridge_message_text},
        HostileMessage{"KindNumber", R"({"kind":1})", invalid_bridge_message_text},
        HostileMessage{"KindNull", R"({"kind":null,"cmd":"quit_app"})", invalid_bridge_message_text},
        HostileMessage{"UnknownKind", R"({"kind":"eval","cmd":"quit_app"})", invalid_bridge_message_text},
        HostileMessage{"CmdNumber", R"({"kind":"invoke","cmd":5})", invalid_bridge_message_text},
        HostileMessage{"CmdMissing", R"({"kind":"invoke","args":{}})", invalid_bridge_message_text},
        HostileMessage{"OpNumber", R"({"kind":"window","op":5})", invalid_bridge_message_text},
        HostileMessage{"ArgsNumber", R"({"kind":"window","op":"isMinimized","args":5})", invalid_bridge_message_text},
        HostileMessage{"ArgsArray", R"({"kind":"invoke","cmd":"quit_app","args":[1]})", invalid_bridge_message_text},
        HostileMessage{"DeepNesting", R"({"kind":"invoke","cmd":"quit_app","args":{"a":)" + nested(100000) + "}}",
                       invalid_bridge_message_text},
        HostileMessage{"InvalidUtf8", "{\"kind\":\"invoke\",\"cmd\":\"\xed\xa0\x80\"}", invalid_bridge_message_text},
        HostileMessage{"LoneSurrogateEscape", R"({"kind":"invoke","cmd":"\ud800"})", invalid_bridge_message_text},
        HostileMessage{"TenMegabytes",
                       R"({"kind":"invoke","cmd":")" + std::string(std::size_t{10} * 1024 * 1024, 'x') + R"("})",
                       oversized_bridge_message_text}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(BridgeMessage, ReadsCallsAndWindowOperations) {
    // Non-ASCII argument values come back unchanged.
    auto call = read_bridge_message(R"({"kind":"invoke","cmd":"select_node","args":{"nodeName":"香港 01"}})");
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call->kind, BridgeMessage::Kind::Invoke);
    EXPECT_EQ(call->name, "select_node");
    EXPECT_EQ(call->args, nlohmann::json({{"nodeName", "香港 01"}}));

    auto operation = read_bridge_message(R"({"kind":"window","op":"isMinimized","args":null})");
    ASSERT_TRUE(operation.ok());
    EXPECT_EQ(operation->kind, BridgeMessage::Kind::Window);
    EXPECT_EQ(operation->name, "isMinimized");
    // Null args are read as an empty object.
    EXPECT_EQ(operation->args, nlohmann::json::object());

    // Brackets inside texts are not nesting.
    auto bracketed = read_bridge_message(R"({"kind":"invoke","cmd":"x","args":{"t":")" + nested(1000) + R"("}})");
    // A thousand levels of bracket characters inside a text must neither count as nesting nor be
    // changed.
    ASSERT_TRUE(bracketed.ok());
    EXPECT_EQ(bracketed->args["t"], nested(1000));
}

}  // namespace
}  // namespace pellora
