/*
 * Tests minisign checking of update packages, strict base64 text decoding, and the rule that an
 * empty public key means no key is configured. Helpers split a base64-wrapped signature file into
 * its lines and join them again, or decode one line, change some of its bytes and re-encode it, so
 * each case damages exactly one part. verify_package_signature's error is compared with the
 * expected message. The message prefix tells which stage refused the input: signature encoding,
 * key encoding, key or signature parsing, or the verification itself.
 */
#include <gtest/gtest.h>

#include "update_test_support.h"
#include "updates/signature.h"

namespace pellora {
namespace {

using testing::base64_decoded;
using testing::base64_of;
using testing::minisign_signature;
using testing::public_key_text;

// The 4096 filler bytes keep byte 100, which a case flips, inside the package.
const std::string package = "#!/bin/sh\necho installer\n" + std::string(4096, 'x');

// The decoded signature file's lines, so a case can damage one of them.
std::vector<std::string> signature_lines(const std::string& signature_text) {
    std::vector<std::string> lines;
    std::string file = base64_decoded(signature_text);
    std::size_t start = 0;
    // A trailing newline ends the loop without adding an empty last line; a last piece without a
    // newline is still kept, because npos makes substr take the rest.
    while (start < file.size()) {
        std::size_t end = file.find('\n', start);
        lines.push_back(file.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string signature_from_lines(const std::vector<std::string>& lines) {
    std::string file;
    // Every line gets its newline back, so splitting and then joining gives back a file that ends
    // in one.
    for (const auto& line : lines) file += line + "\n";
    return base64_of(file);
}

// Decodes a base64 line of the signature file, lets `change` edit the bytes and encodes them again.
std::string edit_line(const std::string& signature_text, std::size_t line, void (*change)(std::string&)) {
    auto lines = signature_lines(signature_text);
    // The chosen line must itself be base64: index 1 is the signature line and index 3 the global
    // signature in the cases below.
    std::string bytes = base64_decoded(lines[line]);
    change(bytes);
    lines[line] = base64_of(bytes);
    return signature_from_lines(lines);
}

TEST(PackageSignature, MinisignSignaturesOfBothKindsAndTheirFaults) {
    const std::string key = public_key_text();
    const std::string prehashed = minisign_signature(package);
    const std::string legacy = minisign_signature(package, true);
    // In the minisign format the first two bytes of the signature line name the algorithm, "ED"
    // for prehashed and "Ed" for legacy, so these checks make sure both kinds are really tested.
    ASSERT_EQ(base64_decoded(signature_lines(prehashed)[1]).substr(0, 2), "ED");
    ASSERT_EQ(base64_decoded(signature_lines(legacy)[1]).substr(0, 2), "Ed");

    const std::string flipped_package = [] {
        std::string copy = package;
        copy[100] ^= 0x01;
        return copy;
    }();
    auto truncated = [&] {
        auto lines = signature_lines(prehashed);
        // Dropping the last line removes the global signature, which leaves the file too short to
        // parse.
        lines.pop_back();
        return signature_from_lines(lines);
    }();
    auto without_untrusted_comment = [&] {
        auto lines = signature_lines(prehashed);
        lines.erase(lines.begin());
        return signature_from_lines(lines);
    }();
    auto edited_comment = [&] {
        auto lines = signature_lines(prehashed);
        // The global signature covers the trusted comment, so editing it fails verification even
        // though the package signature still matches.
        lines[2] = "trusted comment: another release";
        return signature_from_lines(lines);
    }();

    const std::string verification = "更新安装包签名校验失败：";
    struct Case {
        const char* name;
        std::string package;
        std::string signature;
        std::string key;
        std::string expected;  // empty: verifies
    };
    // Bytes 2 to 9 of a minisign signature are the key id, so flipping byte 3 reads as a different
    // key; byte 20 lies in the signature proper, and byte 1 is part of the algorithm name. The
    // last case shows the key is parsed first: its error wins even though "%%%%" is not base64
    // either.
    const Case cases[] = {
        {"good prehashed", package, prehashed, key, ""},
        {"good legacy", package, legacy, key, ""},
        {"wrong key", package, minisign_signature(package, false, "other-test"), key,
         verification + "The signature was created with a different key than the one provided"},
        {"flipped bit in the body", flipped_package, prehashed, key,
         verification + "The signature verification failed"},
        {"flipped bit in the legacy body", flipped_package, legacy, key,
         verification + "The signature verification failed"},
        {"flipped bit in the signature", package, edit_line(prehashed, 1, [](std::string& b) { b[20] ^= 0x04; }), key,
         verification + "The signature verification failed"},
        {"flipped bit in the global signature", package,
         edit_line(prehashed, 3, [](std::string& b) { b[5] = static_cast<char>(b[5] ^ 0x80); }), key,
         verification + "The signature verification failed"},
        {"edited trusted comment", package, edited_comment, key, verification + "The signature verification failed"},
        {"truncated signature file", package, truncated, key, "更新签名无效：Invalid encoding in minisign data"},
        {"wrong key id", package, edit_line(prehashed, 1, [](std::string& b) { b[3] ^= 0x01; }), key,
         verification + "The signature was created with a different key than the one provided"},
        {"untrusted comment line missing", package, without_untrusted_comment, key,
         "更新签名无效：Invalid encoding in minisign data"},
        {"unknown algorithm", package, edit_line(prehashed, 1, [](std::string& b) { b[1] = 'X'; }), key,
         "更新签名无效：This signature algorithm is not supported by this implementation"},
        {"signature with a line break", package, prehashed.substr(0, 8) + "\n" + prehashed.substr(8), key,
         "更新签名编码无效：Invalid symbol 10, offset 8."},
        {"signature without its padding", package, prehashed.substr(0, prehashed.find('=')), key,
         "更新签名编码无效：Invalid padding"},
        {"key not base64", package, prehashed, "@@@@", "更新公钥编码无效：Invalid symbol 64, offset 0."},
        {"key with surrounding blanks", package, prehashed, " " + key,
         "更新公钥编码无效：Invalid symbol 32, offset 0."},
        {"key file of one line", package, prehashed, base64_of("untrusted comment: x\n"),
         "更新公钥无效：Invalid encoding in minisign data"},
        {"broken key before a broken signature", package, "%%%%", base64_of("only one line"),
         "更新公钥无效：Invalid encoding in minisign data"},
    };
    // An empty expected message means the case must verify; the ASSERT stops the test at a wrongly
    // verified case before its error is read.
    for (const auto& c : cases) {
        Status verified = verify_package_signature(c.package, c.signature, c.key);
        if (c.expected.empty()) {
            EXPECT_TRUE(verified) << c.name << ": " << verified.error();
        } else {
            ASSERT_FALSE(verified) << c.name;
            EXPECT_EQ(verified.error(), c.expected) << c.name;
        }
    }
}

TEST(PackageSignature, StrictBase64TextDecoding) {
    struct Case {
        std::string text;
        std::string expected;  // "=" prefix: the decoded text
    };
    // Decoding is strict. Missing, extra or misplaced '=' fails, and so do line breaks, lengths
    // that are not a multiple of four, and a last symbol whose unused low bits are not zero. The
    // decoded bytes must then be valid UTF-8, and an encoded surrogate counts as invalid.
    const Case cases[] = {
        {"aGVsbG8=", "=hello"},
        {"aGk=", "=hi"},
        {"", "="},
        {"aGVsbG8", "标签编码无效：Invalid padding"},
        {"aGVsbG8==", "标签编码无效：Invalid padding"},
        {"aGk==", "标签编码无效：Invalid padding"},
        {"aGVs\nbG8=", "标签编码无效：Invalid symbol 10, offset 4."},
        {"aG=k", "标签编码无效：Invalid symbol 61, offset 2."},
        {"aGVsb", "标签编码无效：Invalid input length: 5"},
        {"aGl=", "标签编码无效：Invalid last symbol 108, offset 2."},
        {"aR==", "标签编码无效：Invalid last symbol 82, offset 1."},
        {base64_of("\xff"), "标签不是有效文本：invalid utf-8 sequence of 1 bytes from index 0"},
        {base64_of("ok\xe4\xb8"), "标签不是有效文本：incomplete utf-8 byte sequence from index 2"},
        {base64_of("a\xe4\x41"), "标签不是有效文本：invalid utf-8 sequence of 1 bytes from index 1"},
        {base64_of("ab\xf0\x9f\x98\x41"), "标签不是有效文本：invalid utf-8 sequence of 3 bytes from index 2"},
        {base64_of("\xed\xa0\x80"), "标签不是有效文本：invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_base64_text(c.text, "标签");
        // Prefixing a success with "=" lets one string comparison tell a decoded text apart from
        // an error message.
        const std::string got = decoded ? "=" + decoded.value() : decoded.error();
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(PackageSignature, EmptyKeyIsNoKey) {
    // Only the empty string is refused; any other text, blanks included, comes back unchanged for
    // later parsing.
    auto none = usable_update_pubkey("");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "应用未配置更新签名公钥");
    EXPECT_EQ(usable_update_pubkey(" x ").value(), " x ");
}

}  // namespace
}  // namespace pellora
