// The program's one UTF-8 decoder: every reader of outside text (file names, release notes, JSON writing,
// signatures) goes through it, so its edges are checked here once.

#include <gtest/gtest.h>

#include "platform/utf8_text.h"

namespace pellora {
namespace {

// One row per input: the bytes given, the code points decode_utf8 must return, and the first fault
// find_utf8_fault must report, or none when the text is well formed.
struct DecodeCase {
    const char* name;
    std::string text;
    std::u32string decoded;
    std::optional<Utf8Fault> fault;
};

TEST(Utf8Text, DecodesWellFormedTextAndReplacesEachBrokenByte) {
    const DecodeCase cases[] = {
        {"AllWidths", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"a\u00E9\u4E2D\U0001F600", std::nullopt},
        {"LoneContinuation", "\x80" "a", U"\uFFFDa", Utf8Fault{0, 1}},
        {"OverlongTwoBytes", "\xC0\x80", U"\uFFFD\uFFFD", Utf8Fault{0, 1}},
        {"OverlongThreeBytes", "\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD", Utf8Fault{0, 1}},
        {"Surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", Utf8Fault{0, 1}},
        {"PastTheLastCodePoint", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", Utf8Fault{0, 1}},
        {"BadThirdByte", "ab\xF0\x9F\x98" "A", U"ab\uFFFD\uFFFD\uFFFDA", Utf8Fault{2, 3}},
        {"EndsInsideASequence", "ok\xE4\xB8", U"ok\uFFFD\uFFFD", Utf8Fault{2, std::nullopt}},
    };
    // Each row is checked four ways that must agree: decoding, is_valid_utf8 being true exactly
    // when no fault is expected, the fault's index and length, and a round trip through
    // encode_utf8.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(decode_utf8(each.text), each.decoded);
        EXPECT_EQ(is_valid_utf8(each.text), !each.fault.has_value());
        auto fault = find_utf8_fault(each.text);
        ASSERT_EQ(fault.has_value(), each.fault.has_value());
        // The fault's length is empty when the text ends inside a sequence, as in
        // EndsInsideASequence, where the sequence begins at index 2 but never completes.
        if (fault) {
            EXPECT_EQ(fault->index, each.fault->index);
            EXPECT_EQ(fault->length, each.fault->length);
        }
        // Every replacement character encodes as an ordinary code point, so even a broken row
        // re-encodes to text that decodes to the same sequence.
        std::string encoded;
        for (char32_t c : each.decoded) encoded += encode_utf8(c);
        EXPECT_EQ(decode_utf8(encoded), each.decoded) << "the re-encoded text reads back the same";
    }
}

// Trimming removes Unicode white space from both ends but keeps the byte that does not decode, so
// " \xFF " trims only its spaces.
TEST(Utf8Text, TrimsUnicodeWhiteSpaceButStopsAtABrokenByte) {
    EXPECT_EQ(trim_white_space("\u3000\t 说明\u00A0 \n"), "说明");
    EXPECT_EQ(trim_white_space("\u2028\u3000"), "");
    EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
    EXPECT_EQ(trim_white_space("a\u200Bb"), "a\u200Bb") << "a zero-width space is no white space";
}

}  // namespace
}  // namespace pellora
