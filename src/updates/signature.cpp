/*
 * Checks minisign signatures over update packages using libsodium. The key and the signature each
 * arrive as base64 of a minisign text file. Strict decoding, then line parsing, turns them into
 * fixed-size parts: algorithm tag, key id, key or signature, trusted comment and global signature.
 * read_matching_signature initialises libsodium, reads the key before the signature, and requires
 * both to carry the same key id. verify then checks the Ed25519 signature over the package (for
 * "ED", over its BLAKE2b-512 hash) and the global signature over signature plus trusted comment.
 * The in-memory and file entry points differ only in how they get the package bytes.
 */
#include "updates/signature.h"

#include <array>
#include <optional>
#include <sodium.h>
#include <vector>

#include "platform/file_reading.h"
#include "platform/utf8_text.h"

namespace pellora {
namespace {

// Reason texts that go after the caller's lead; wrong base64 and wrong line layout share the first
// one.
constexpr const char* INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr const char* UNSUPPORTED_ALGORITHM = "This signature algorithm is not supported by this implementation";
constexpr const char* DIFFERENT_KEY = "The signature was created with a different key than the one provided";
constexpr const char* VERIFICATION_FAILED = "The signature verification failed";

// Standard alphabet only; "-", "_", "=" and white space give -1.
int symbol_value(unsigned char symbol) {
    if (symbol >= 'A' && symbol <= 'Z') return symbol - 'A';
    if (symbol >= 'a' && symbol <= 'z') return symbol - 'a' + 26;
    if (symbol >= '0' && symbol <= '9') return symbol - '0' + 52;
    if (symbol == '+') return 62;
    if (symbol == '/') return 63;
    return -1;
}

// The symbol is shown as its byte code and the offset is a byte index into the text.
std::string invalid_symbol(unsigned char symbol, std::size_t offset) {
    return "Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
}

Result<std::string> decode_base64(std::string_view text) {
    // Only a trailing run of "=" can be padding; any other "=" stands where it cannot.
    std::size_t data_end = text.size();
    while (data_end > 0 && text[data_end - 1] == '=') --data_end;
    // "=" gives -1, so an "=" before the trailing run is reported here as an invalid symbol.
    for (std::size_t i = 0; i < data_end; ++i) {
        if (symbol_value(static_cast<unsigned char>(text[i])) < 0)
            return Error{invalid_symbol(static_cast<unsigned char>(text[i]), i)};
    }
    const std::size_t symbols = data_end;
    const std::size_t padding = text.size() - data_end;
    // One leftover symbol holds only 6 bits, which cannot make a whole byte.
    if (symbols % 4 == 1) return Error{"Invalid input length: " + std::to_string(symbols)};
    // Padding is mandatory and exact: 6 symbols (remainder 2) need "==", 7 need "=", and 8 need
    // none.
    const std::size_t expected_padding = (4 - symbols % 4) % 4;
    if (padding != expected_padding) return Error{"Invalid padding"};
    // The low bits of the final symbol that no byte uses must be zero, so each byte string has
    // only one encoding. Two symbols carry 12 bits, of which 8 are used, leaving the low 4 (mask
    // 0x0f). Three carry 18 bits, of which 16 are used, leaving the low 2 (0x03).
    if (symbols % 4 != 0) {
        const unsigned char last = static_cast<unsigned char>(text[symbols - 1]);
        const int unused_mask = symbols % 4 == 2 ? 0x0f : 0x03;
        if ((symbol_value(last) & unused_mask) != 0)
            return Error{"Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(symbols - 1) + "."};
    }
    std::string bytes;
    // Every 4 symbols give 3 bytes.
    bytes.reserve(symbols * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    // Bits are collected six at a time, and a byte is output whenever 8 are waiting; higher bits
    // that were already output are masked away by the & 0xff.
    for (std::size_t i = 0; i < symbols; ++i) {
        buffer = (buffer << 6) | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return bytes;
}

// Splits on "\n" and removes one "\r" before each "\n". A trailing newline adds no empty line,
// while empty lines inside the text are kept; empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Gives none both for bad base64 and for a decoded length other than `size`, so the callers report
// them alike.
std::optional<std::string> decode_line(std::string_view line, std::size_t size) {
    auto bytes = decode_base64(line);
    if (!bytes || bytes.value().size() != size) return std::nullopt;
    return std::move(bytes).value();
}

// The first two decoded bytes name the algorithm; "Ed" and "ED" are the only ones accepted.
bool known_algorithm(std::string_view bytes) {
    const std::string_view algorithm = bytes.substr(0, 2);
    return algorithm == "Ed" || algorithm == "ED";
}

// An 8-byte key id and a 32-byte Ed25519 public key.
struct MinisignKey {
    std::string key_id;
    std::string key;
};

// prehashed marks "ED"; the signature and global signature are 64 bytes each, and trusted_comment
// is the text after its prefix.
struct MinisignSignature {
    bool prehashed = false;
    std::string key_id;
    std::string signature;
    std::string trusted_comment;
    std::string global_signature;
};

Result<MinisignKey> parse_key_file(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 2) return Error{INVALID_ENCODING};
    auto bytes = decode_line(lines[1], 42);
    if (!bytes) return Error{INVALID_ENCODING};
    if (!known_algorithm(*bytes)) return Error{UNSUPPORTED_ALGORITHM};
    return MinisignKey{bytes->substr(2, 8), bytes->substr(10, 32)};
}

Result<MinisignSignature> parse_signature_file(std::string_view text) {
    static constexpr std::string_view trusted_prefix = "trusted comment: ";
    auto lines = lines_of(text);
    if (lines.size() < 4) return Error{INVALID_ENCODING};
    auto bytes = decode_line(lines[1], 74);
    if (!bytes || lines[2].substr(0, trusted_prefix.size()) != trusted_prefix) return Error{INVALID_ENCODING};
    auto global = decode_line(lines[3], 64);
    if (!global) return Error{INVALID_ENCODING};
    if (!known_algorithm(*bytes)) return Error{UNSUPPORTED_ALGORITHM};
    MinisignSignature signature;
    signature.prehashed = bytes->substr(0, 2) == "ED";
    signature.key_id = bytes->substr(2, 8);
    signature.signature = bytes->substr(10, 64);
    // The trusted comment is stored without its prefix and line break, and that is the form the
    // global signature is checked against.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    signature.global_signature = std::move(*global);
    return signature;
}

const unsigned char* as_bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// libsodium returns 0 for a valid signature. The parsers have already fixed the lengths at 64
// bytes for the signature and 32 for the key, which the call relies on.
bool signature_holds(std::string_view signature, std::string_view message, std::string_view key) {
    return crypto_sign_verify_detached(as_bytes(signature), as_bytes(message), message.size(), as_bytes(key)) == 0;
}

// Checks the signature over `signed_message` (the package itself, or its BLAKE2b-512 hash for "ED") and the
// global signature over the signature and its trusted comment.
Status verify(std::string_view signed_message, const MinisignSignature& signature, const MinisignKey& key) {
    // The package signature is checked first; both failures give the same reason.
    if (!signature_holds(signature.signature, signed_message, key.key)) return Error{VERIFICATION_FAILED};
    // The global signature covers the 64 raw signature bytes directly followed by the
    // trusted-comment text.
    if (!signature_holds(signature.global_signature, signature.signature + signature.trusted_comment, key.key))
        return Error{VERIFICATION_FAILED};
    return {};
}

struct ParsedSignature {
    MinisignKey key;
    MinisignSignature signature;
};

// Steps shared by both checks, in their order: the key first, then the signature, then their key ids.
Result<ParsedSignature> read_key_and_signature(std::string_view signature_text, std::string_view public_key_text) {
    // Each input must decode to valid UTF-8 before its minisign lines are parsed; the errors name
    // the key or the signature through their labels.
    auto key_text = decode_base64_text(public_key_text, "更新公钥");
    RETURN_IF_ERROR(key_text);
    auto key = parse_key_file(key_text.value());
    if (!key) return Error{"更新公钥无效：" + key.error()};
    auto signature_file = decode_base64_text(signature_text, "更新签名");
    RETURN_IF_ERROR(signature_file);
    auto signature = parse_signature_file(signature_file.value());
    if (!signature) return Error{"更新签名无效：" + signature.error()};
    return ParsedSignature{std::move(key).value(), std::move(signature).value()};
}

// Puts the common lead for package checks before a reason.
Status verification_failed(const std::string& reason) { return Error{"更新安装包签名校验失败：" + reason}; }

// The key and the signature, once both are read and the signature names that key.
Result<ParsedSignature> read_matching_signature(std::string_view signature_text, std::string_view public_key_text) {
    // A negative result means libsodium could not initialise; that is reported as a failed
    // verification. Later calls return a non-negative value, so calling this on every check is
    // fine.
    if (sodium_init() < 0) return verification_failed(VERIFICATION_FAILED).take_error();
    auto parsed = read_key_and_signature(signature_text, public_key_text);
    RETURN_IF_ERROR(parsed);
    // The ids are compared before any cryptography, so a signature made with another key fails
    // with its own reason.
    if (parsed.value().signature.key_id != parsed.value().key.key_id)
        return verification_failed(DIFFERENT_KEY).take_error();
    return parsed;
}

// BLAKE2b-512 of bytes handed over piece by piece.
class Blake2bStream {
public:
    // Unkeyed BLAKE2b with the largest output, 64 bytes, matching what "ED" signs.
    Blake2bStream() { crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX); }
    void update(std::string_view bytes) { crypto_generichash_update(&state_, as_bytes(bytes), bytes.size()); }
    // Finalises the state, so this must be the last call on the stream.
    std::string digest() {
        std::string out(crypto_generichash_BYTES_MAX, '\0');
        crypto_generichash_final(&state_, reinterpret_cast<unsigned char*>(out.data()), out.size());
        return out;
    }

private:
    crypto_generichash_state state_{};
};

}  // namespace

// Only emptiness is checked here; the key's content is validated later when a signature is
// checked.
Result<std::string> usable_update_pubkey(std::string_view configured) {
    if (configured.empty()) return Error{"应用未配置更新签名公钥"};
    return std::string(configured);
}


// After strict base64, the bytes must be valid UTF-8. A fault with a length is a bad sequence; one
// without a length is a sequence cut off at the end.
Result<std::string> decode_base64_text(std::string_view text, std::string_view label) {
    auto bytes = decode_base64(text);
    if (!bytes) return Error{std::string(label) + "编码无效：" + bytes.error()};
    if (auto fault = find_utf8_fault(bytes.value())) {
        std::string reason = fault->length ? "invalid utf-8 sequence of " + std::to_string(*fault->length) +
                                                 " bytes from index " + std::to_string(fault->index)
                                           : "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
        return Error{std::string(label) + "不是有效文本：" + reason};
    }
    return bytes;
}

Status verify_package_signature(std::string_view package, std::string_view signature_text,
                                std::string_view public_key_text) {
    auto parsed = read_matching_signature(signature_text, public_key_text);
    RETURN_IF_ERROR(parsed);
    const auto& [key, signature] = parsed.value();
    // Stays empty for "Ed", where the package bytes are checked directly.
    std::string hashed;
    if (signature.prehashed) {
        Blake2bStream hash;
        hash.update(package);
        hashed = hash.digest();
    }
    if (Status verified = verify(signature.prehashed ? std::string_view(hashed) : package, signature, key); !verified)
        return verification_failed(verified.error());
    return {};
}

Status verify_package_file_signature(const std::filesystem::path& package_file, std::string_view signature_text,
                                     std::string_view public_key_text) {
    auto parsed = read_matching_signature(signature_text, public_key_text);
    RETURN_IF_ERROR(parsed);
    const auto& [key, signature] = parsed.value();
    if (signature.prehashed) {
        Blake2bStream hash;
        // Read errors are returned as they are, without the verification lead.
        if (Status read = read_file_in_chunks(package_file, [&](std::string_view chunk) { hash.update(chunk); }); !read)
            return read;
        if (Status verified = verify(hash.digest(), signature, key); !verified)
            return verification_failed(verified.error());
        return {};
    }
    // A legacy signature covers the bytes themselves, which Ed25519 needs all at once: the file is mapped, not
    // copied onto the heap.
    auto mapped = MappedFile::open(package_file);
    // A file that cannot be mapped also returns its own error without the lead.
    RETURN_IF_ERROR(mapped);
    if (Status verified = verify(mapped.value().bytes(), signature, key); !verified)
        return verification_failed(verified.error());
    return {};
}

}  // namespace pellora
