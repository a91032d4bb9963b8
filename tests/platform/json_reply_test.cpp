#include "platform/json_reply.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// What the bridge sends: written text as it is, a value dumped with invalid UTF-8 replaced; both read back.
TEST(JsonReply, GivesTheTextThePageReceives) {
    const JsonReply written = JsonReply::written(R"({"a":[1,"香"],"b":1e+16})");
    const JsonReply value = nlohmann::ordered_json{{"b", 2}, {"a", std::string("x\xFF")}};
    std::string text = "[";
    written.append_text(text);
    text += ',';
    value.append_text(text);
    text += ']';
    EXPECT_EQ(text, "[{\"a\":[1,\"香\"],\"b\":1e+16},{\"b\":2,\"a\":\"x\xEF\xBF\xBD\"}]");
    EXPECT_TRUE(written.is_written());
    EXPECT_FALSE(value.is_written());
    EXPECT_EQ(nlohmann::json(written)["a"][1], "香");
    EXPECT_EQ(written, JsonReply(nlohmann::ordered_json::parse(R"({"a":[1,"香"],"b":1e16})")));
}

}  // namespace
}  // namespace pellora
