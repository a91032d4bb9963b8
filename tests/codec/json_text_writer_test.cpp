/*
 * Checks the JSON text helpers. Numbers must come out in their shortest form with a fraction or
 * exponent, and strings must be escaped only where JSON requires, with bad UTF-8 repaired. The
 * writer's layout is checked in both indented and compact modes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "codec/json_text_writer.h"

namespace pellora {
namespace {

TEST(JsonNumberText, ShortestFormWithFractionOrExponent) {
    // Integral values keep ".0" (430 gives "430.0"). Plain notation covers 1e-5 up to just below
    // 1e16, and an exponent is used outside that range: 1e15 and 0.00001 are written in full,
    // while 1e16 and 0.000001 become "1e16" and "1e-6". Non-finite values become null.
    const std::pair<double, const char*> cases[] = {
        {430, "430.0"},
        {0.86, "0.86"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-12.0, "-12.0"},
        {40.5, "40.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {-2.5e20, "-2.5e20"},
        {1e300, "1e300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {0.000001, "1e-6"},
        {1.234e-7, "1.234e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(json_number_text(value), text) << text;
}

TEST(JsonStringText, EscapesOnlyWhatJsonRequires) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f/</script>", "\"\x7f/</script>\""},
        {"中文 é 😀", "\"中文 é 😀\""},
        {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
        // Bytes that are no UTF-8 would make the file unreadable: they become U+FFFD.
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    // A cut-off sequence gives one replacement character, and a rejected three-byte sequence gives
    // three, one per byte.
    for (const auto& [text, written] : cases) EXPECT_EQ(json_string_text(text), written) << written;
}

// Both modes get the same calls. Indented mode uses two spaces per level and a blank after each
// colon, and empty containers stay as "{}" or "[]" in both modes.
TEST(JsonTextWriter, IndentsNestedContainersAndKeepsEmptyOnesInline) {
    for (bool indented : {true, false}) {
        JsonTextWriter out(indented);
        out.begin_object();
        out.key("a");
        out.begin_array();
        out.unsigned_integer(1);
        out.begin_object();
        out.end_object();
        out.end_array();
        out.key("b");
        out.begin_array();
        out.end_array();
        out.key("c");
        out.signed_integer(-2);
        out.end_object();
        EXPECT_EQ(out.text(), indented ? "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": [],\n  \"c\": -2\n}"
                                       : R"({"a":[1,{}],"b":[],"c":-2})");
    }
}

}  // namespace
}  // namespace pellora
